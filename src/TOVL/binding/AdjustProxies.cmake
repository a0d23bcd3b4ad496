# Run after soapcpp2 on the client proxies: cmake "-DFILES=<proxy .h and .cpp files>" -P AdjustProxies.cmake
#
# The generated proxies fall back on the service location ("http://localhost:9100") when no endpoint
# is set, keep a pointer to whatever endpoint text a caller hands them, leave the endpoint of a
# copy() undefined and keep a kept-alive connection open after a failed call, with the rest of a bad
# reply still unread on it. These edits route each of those places through TovlProxyCalls.h. Each
# edit must find its place: a generator that writes the proxies differently stops the build here.

if(NOT FILES)
  message(FATAL_ERROR "AdjustProxies.cmake needs FILES")
endif()

function(adjust text_var pattern replacement what)
  string(REGEX MATCHALL "${pattern}" found "${${text_var}}")
  if(NOT found)
    message(FATAL_ERROR "AdjustProxies.cmake: ${what} not found in ${file}")
  endif()
  string(REGEX REPLACE "${pattern}" "${replacement}" text "${${text_var}}")
  set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS FILES)
  file(READ "${file}" text)
  if(file MATCHES "\\.h$")
    adjust(text "#include \"tovlH.h\"\n" "#include \"tovlH.h\"\n#include \"TovlProxyCalls.h\"\n" "the include of tovlH.h")
    # Every constructor starts without an endpoint, the one that copy() uses included.
    adjust(text "const char \\*soap_endpoint;" "const char *soap_endpoint = NULL;" "the endpoint member")
    # A failed call closes its connection.
    adjust(text "\\? this->error : SOAP_OK; }" "? TovlEndFailedCall(this) : SOAP_OK; }" "the synchronous calls")
  else()
    # A copy made by the copy constructor or by assignment starts without an endpoint.
    adjust(text "this->soap_endpoint = rhs\\.soap_endpoint;" "this->soap_endpoint = NULL;" "the copied endpoint")
    # An endpoint given to a constructor or a call is copied.
    adjust(text "soap_endpoint = soap_endpoint_url;" "soap_endpoint = TovlKeepEndpoint(this, soap_endpoint_url);"
           "the given endpoint")
    # No default endpoint: without one the call fails before it counts or connects.
    adjust(text "if \\(soap_endpoint == NULL\\)\n\t\tsoap_endpoint = \"[^\"]*\";"
           "if (TovlRefuseEndpoint(soap, soap_endpoint))\n\t\treturn soap->error;" "the default endpoint")
  endif()
  if(text MATCHES "localhost")
    message(FATAL_ERROR "AdjustProxies.cmake: a default endpoint is left in ${file}")
  endif()
  file(WRITE "${file}" "${text}")
endforeach()
