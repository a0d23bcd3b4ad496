/*
 * Turns HTTP requests into calls on the model, the journal and the fault modes, and answers in
 * JSON. Start registers the routes and then listens in the background; Stop ends the listening,
 * joins the thread and frees the server. Routes that read a body are wrapped by WithBody, which
 * parses it and checks the rules before the handler runs, so a handler can convert members without
 * checking types again. What the rules cannot tell, such as whether a supply exists, is refused by
 * the object called, and its message is passed on through Fail.
 */
#include "ControlServer.h"

#include <httplib.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "ControlJson.h"
#include "FaultModes.h"
#include "HttplibListen.h"
#include "Journal.h"
#include "PrinterModel.h"
#include "ScenarioLoader.h"

namespace emulator {

namespace {

using nlohmann::json;

void Reply(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(2), "application/json");
}

// Returns void as the handlers do, so a handler can answer and leave in one statement with return
// Fail(...).
void Fail(httplib::Response& res, const std::string& error) { Reply(res, {{"error", error}}, 400); }

// Runs handler over the request's JSON body once its members keep the route's rules; a body that
// is not JSON, or a member that breaks a rule, answers 400 and changes nothing.
template <class Handler>
auto WithBody(std::initializer_list<MemberRule> rules, Handler handler) {
  // The rules are copied into a vector because the array behind an initializer_list is gone once
  // the route is registered, while this lambda runs for each later request. The names stay plain
  // pointers, so they must be string literals or live as long.
  return [rules = std::vector<MemberRule>(rules), handler](const httplib::Request& req, httplib::Response& res) {
    try {
      // An empty body counts as {}, so a route without required members can be posted to with no
      // body and takes its defaults; a required member is still reported as missing.
      const json body = req.body.empty() ? json::object() : json::parse(req.body);
      if (!body.is_object()) return Fail(res, "the body must be a JSON object");
      std::string error;
      // CheckMembers takes an initializer_list, which cannot be built from a vector, so the rules
      // are passed one at a time. The first broken one answers and the handler does not run.
      for (const MemberRule& rule : rules)
        if (!CheckMembers(body, {rule}, error)) return Fail(res, error);
      handler(body, res);
    } catch (const std::exception& e) {
      // Catches the parser's exceptions as well as those thrown inside the handler, so both answer
      // 400 with the exception's text.
      Fail(res, std::string("bad request: ") + e.what());
    }
  };
}

// A route whose members need no rule of their own (the body must still be a JSON object).
template <class Handler>
auto WithBody(Handler handler) {
  return WithBody({}, handler);
}

}  // namespace

// The model, the journal and the fault modes are held by reference, so they must outlive this
// server and its thread.
ControlServer::ControlServer(PrinterModel& model, Journal& journal, FaultModes& faults, Eject eject)
    : model_(model), journal_(journal), faults_(faults), eject_(std::move(eject)) {}

ControlServer::~ControlServer() { Stop(); }

bool ControlServer::Start(const std::string& address, int port, std::string& error) {
  server_ = std::make_unique<httplib::Server>();
  // The server takes ownership of the pool. Handlers run on its four threads, so two of them can
  // reach the model, the journal or the fault modes at the same time.
  server_->new_task_queue = [] { return new httplib::ThreadPool(4); };
  httplib::Server& s = *server_;
  // The routes are registered before listening starts, so no request meets a half-filled table.
  s.Get("/journal", [this](const httplib::Request&, httplib::Response& res) { Reply(res, journal_.ToJson()); });
  s.Delete("/journal", [this](const httplib::Request&, httplib::Response& res) {
    journal_.Clear();
    Reply(res, {{"ok", true}});
  });
  s.Get("/status", [this](const httplib::Request&, httplib::Response& res) { Reply(res, model_.ToJson()); });
  s.Post("/conditions", WithBody({{"code", MemberKind::Unsigned, true},
                                  {"severity", MemberKind::Severity},
                                  {"module", MemberKind::String},
                                  {"client", MemberKind::String},
                                  {"jobId", MemberKind::Unsigned},
                                  {"actionId", MemberKind::Unsigned},
                                  {"dataId", MemberKind::Unsigned},
                                  {"primary", MemberKind::Boolean},
                                  {"notification", MemberKind::Boolean}},
                                 [this](const json& b, httplib::Response& res) {
                                   ConditionRecord c;
                                   c.code = b.at("code").get<std::uint32_t>();
                                   // Without the member the record keeps the severity it was
                                   // constructed with.
                                   if (b.contains("severity")) {
                                     const json& sv = b.at("severity");
                                     // Either form is accepted: 3 is taken as it is, while a name
                                     // such as \"Warning\" goes through SeverityFromText, which
                                     // gives a negative number for an unknown name.
                                     c.severity = sv.is_number_integer() ? sv.get<int>()
                                                                         : SeverityFromText(sv.get<std::string>());
                                     if (c.severity < 0 || c.severity > 7)
                                       return Fail(res, "unknown severity " + sv.dump());
                                   }
                                   c.module = b.value("module", std::string("Printer"));
                                   c.client = b.value("client", std::string());
                                   // The default's type decides the type value() returns. 0u keeps
                                   // it unsigned, so an id such as 4294967295, which the rule
                                   // allows, does not pass through a signed int.
                                   c.jobId = b.value("jobId", 0u);
                                   c.actionId = b.value("actionId", 0u);
                                   c.dataId = b.value("dataId", 0u);
                                   c.primary = b.value("primary", false);
                                   c.notification = b.value("notification", false);
                                   Reply(res, {{"marker", model_.RaiseCondition(c)}});
                                 }));
  s.Post("/conditions/resolve",
         WithBody({{"code", MemberKind::Unsigned, true}}, [this](const json& b, httplib::Response& res) {
           // Resolving the same code a second time ends here with 400, unless the condition was
           // raised again in between.
           if (!model_.ResolveCondition(b.at("code").get<std::uint32_t>()))
             return Fail(res, "no unresolved condition with that code");
           Reply(res, {{"ok", true}});
         }));
  s.Post("/supplies", WithBody({{"index", MemberKind::Count},
                                {"installed", MemberKind::Boolean},
                                {"percentRemain", MemberKind::Percent},
                                {"percentReady", MemberKind::Percent},
                                {"supplyCode", MemberKind::Unsigned},
                                {"serialNumber", MemberKind::String}},
                               [this](const json& b, httplib::Response& res) {
                                 std::string error;
                                 // The whole body goes to the model, not only the members with
                                 // rules, so a member the model newly reads needs a rule above to
                                 // be checked. A missing index means supply 0. An index such as 9
                                 // passes the Count rule and is refused by the model if there is
                                 // no such supply.
                                 if (!model_.UpdateSupply(b.value("index", 0), b, error)) return Fail(res, error);
                                 Reply(res, {{"ok", true}});
                               }));
  s.Post("/states", WithBody({{"powerState", MemberKind::Integer},
                              {"jobQueueState", MemberKind::Integer},
                              {"lockState", MemberKind::Integer},
                              {"printerState", MemberKind::Integer},
                              {"password", MemberKind::String}},
                             [this](const json& b, httplib::Response& res) {
                               std::string error;
                               // The Integer rule only ensures that a state fits 32 bits; whether
                               // the number is a state at all is decided by the model. A
                               // powerState of 9 passes the rule and is refused here.
                               if (!model_.UpdateStates(b, error)) return Fail(res, error);
                               Reply(res, {{"ok", true}});
                             }));
  s.Post("/busy", WithBody({{"times", MemberKind::Times}, {"millisecondsToWait", MemberKind::Unsigned}},
                           [this](const json& b, httplib::Response& res) {
                             // Without times a single refusal is set, unlike a fault mode, which
                             // defaults to -1.
                             model_.SetBusy(b.value("times", 1), b.value("millisecondsToWait", 0u));
                             Reply(res, {{"ok", true}});
                           }));
  s.Post("/actions/refuse", WithBody({{"type", MemberKind::String, true}, {"times", MemberKind::Times}},
                                     [this](const json& b, httplib::Response& res) {
                                       model_.RefuseAction(b.at("type").get<std::string>(), b.value("times", 1));
                                       Reply(res, {{"ok", true}});
                                     }));
  s.Post("/messages", WithBody({{"requestedBeforeResponse", MemberKind::Count}, {"response", MemberKind::String}},
                               [this](const json& b, httplib::Response& res) {
                                 model_.SetMessageScript(b.value("requestedBeforeResponse", 0),
                                                         b.value("response", std::string("9000")));
                                 Reply(res, {{"ok", true}});
                               }));
  s.Post("/hold", WithBody({{"maxSeconds", MemberKind::Times}}, [this](const json& b, httplib::Response& res) {
           // An empty body gives -1 and so removes the cap.
           model_.SetHoldCap(b.value("maxSeconds", -1));
           Reply(res, {{"ok", true}});
         }));
  s.Post("/restart", [this](const httplib::Request&, httplib::Response& res) {
    model_.RestartMarkers();
    Reply(res, {{"ok", true}});
  });
  s.Get("/faults", [this](const httplib::Request&, httplib::Response& res) { Reply(res, faults_.ToJson()); });
  s.Post("/faults", WithBody({{"name", MemberKind::String, true},
                              {"times", MemberKind::Times},
                              {"operation", MemberKind::String},
                              {"value", MemberKind::Any}},
                             [this](const json& b, httplib::Response& res) {
                               FaultMode mode;
                               // A fault mode posted without times stays until it is cleared.
                               mode.remaining = b.value("times", -1);
                               mode.operation = b.value("operation", std::string());
                               // A missing value is handed on as JSON null, the same as a null
                               // sent on purpose.
                               mode.value = b.value("value", json());
                               std::string error;
                               if (!faults_.Set(b.at("name").get<std::string>(), mode, error)) return Fail(res, error);
                               Reply(res, {{"ok", true}});
                             }));
  s.Delete("/faults", [this](const httplib::Request&, httplib::Response& res) {
    faults_.ClearAll();
    Reply(res, {{"ok", true}});
  });
  // The pattern must match the whole path, so a name with other characters finds no route, and the
  // path without a name goes to the route above that clears everything.
  s.Delete(R"(/faults/([A-Za-z0-9]+))", [this](const httplib::Request& req, httplib::Response& res) {
    faults_.Clear(req.matches[1]);
    Reply(res, {{"ok", true}});
  });
  s.Post("/eject", [this](const httplib::Request&, httplib::Response& res) {
    // The text serves the case without an eject function and is cleared before the call.
    // Afterwards an empty error with false means a veto, answered with 200 and \"removed\": false,
    // while false with a text answers 400.
    std::string error = "the emulator has no USB device";
    if (!eject_) return Fail(res, error);
    error.clear();
    const bool removed = eject_(error);
    if (!removed && !error.empty()) return Fail(res, error);
    Reply(res, {{"removed", removed}});
  });
  // The port is taken from the result rather than from the argument, and Port() hands it out; zero
  // or less means that listening failed. The server is then dropped, so a later Stop has none to
  // stop.
  port_ = ListenInBackground(*server_, address, port, thread_);
  if (port_ <= 0) {
    error = "cannot listen on " + address + ":" + std::to_string(port) + " for control";
    server_.reset();
    return false;
  }
  return true;
}

void ControlServer::Stop() {
  // The order matters: stop() makes the listening thread return, the join waits for it, and only
  // then is the server it was using destroyed. Both checks let Stop run without a successful
  // Start, or twice, as when the destructor follows an explicit call.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
}

}  // namespace emulator
