/*
 * Checks how failures turn into HRESULTs and back. EntryPoint converts whatever its work throws
 * into a result code, and a table compares that code for a range of exception types. The other
 * test throws through ThrowHrError while a TraceCapture listens, then inspects what was traced.
 */
#include "common/system/HrError.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "trace/TraceCapture.h"

namespace {

// An entry point as the deliverables write them: the work inside a try, every failure caught.
HRESULT EntryPoint(const std::function<void()>& work) {
  try {
    work();
    return S_OK;
  } catch (...) {
    // Must run inside the handler: it takes no argument, so the exception being handled is its
    // only input.
    return HresultFromCaughtException();
  }
}

TEST(HrError, EntryPointConvertsEveryException) {
  // A bare HRESULT does not keep its value when thrown: E_ACCESSDENIED is expected back as
  // E_UNEXPECTED, just like the double 3.5.
  struct Case {
    const char* what;
    std::function<void()> work;
    HRESULT expected;
  } cases[] = {
      {"nothing thrown", [] {}, S_OK},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"ThrowHrError", [] { ThrowHrError(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), __FILE__, __LINE__); },
       HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
      {"hr_error", [] { throw QZV::hr_error{E_INVALIDARG}; }, E_INVALIDARG},
      {"std::exception", [] { throw std::runtime_error("x"); }, E_FAIL},
      {"logic_error", [] { throw std::out_of_range("x"); }, E_FAIL},
      {"bare HRESULT", [] { throw E_ACCESSDENIED; }, E_UNEXPECTED},
      {"other type", [] { throw 3.5; }, E_UNEXPECTED},
  };
  for (const Case& c : cases) EXPECT_EQ(EntryPoint(c.work), c.expected) << c.what;
}

TEST(HrError, ThrowHrErrorTracesTheCallersPlace) {
  trace::TraceCapture capture;
  const int line = __LINE__ + 2;
  try {
    ThrowHrError(E_ACCESSDENIED, __FILE__, line);
  } catch (const QZV::hr_error& error) {
    EXPECT_EQ(error.hr, E_ACCESSDENIED);
  }
  const auto errors = capture.Errors();
  // An ASSERT, not an EXPECT, because the next lines index errors[0].
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].file, "HrError_test.cpp");
  EXPECT_EQ(errors[0].line, line);
  EXPECT_NE(errors[0].message.find("80070005"), std::string::npos);
}

}  // namespace
