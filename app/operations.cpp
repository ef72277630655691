// The table of page-callable operations and the call through it; their arguments are decoded
// by app/call_args.
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/call_args.h"
#include "app/folder_listing.h"

namespace tdr {
namespace {

// What an operation gives: a value, or ready JSON text.
struct Answer {
  Answer(ojson v) : value(std::move(v)) {}
  Answer(JsonText t) : text(std::move(t.text)) {}
  ojson value;
  std::optional<std::string> text;
};

// How long a call can take: the page keeps a connection free for the quick ones (settings, the
// tasks and their cancel, the start of a job), so they are answered while long ones (listing,
// hashing, opening a file of an archive, the member service) wait on the archiver or the network.
enum class Lane { Quick, Long };

struct Operation {
  const char* name;
  Lane lane;
  std::vector<Param> params;
  std::function<Answer(App&, Args&)> run;
};

const std::string& text(Args& a, size_t i) { return std::get<std::string>(a[i]); }

// The innermost page call scope of this thread: every call has a thread of its own for its
// whole run.
thread_local const PageCallScope* currentScope = nullptr;

}  // namespace

PageCallScope::PageCallScope(std::stop_token gone, const ListingParts* parts, std::string page)
    : gone_(std::move(gone)), parts_(parts), page_(std::move(page)), outer_(currentScope) {
  currentScope = this;
}

std::stop_token PageCallScope::gone() {
  return currentScope ? currentScope->gone_ : std::stop_token{};
}
const ListingParts* PageCallScope::parts() { return currentScope ? currentScope->parts_ : nullptr; }
std::string PageCallScope::page() { return currentScope ? currentScope->page_ : std::string{}; }

PageCallScope::~PageCallScope() { currentScope = outer_; }

namespace {

const std::vector<Operation>& operations() {
  using P = Param;
  using enum Lane;
  static const std::vector<Operation> table = {
      {"TdrAppInfo", Quick, {}, [](App& app, Args&) { return app.TdrAppInfo(); }},
      {"TdrGetConfig", Quick, {}, [](App& app, Args&) { return app.TdrGetConfig(); }},
      {"TdrSetConfig",
       Quick,
       {P::Changes},
       [](App& app, Args& a) { return app.TdrSetConfig(std::get<json>(a[0])); }},
      {"TdrOpenRunDir", Quick, {}, [](App& app, Args&) { return app.TdrOpenRunDir(); }},
      {"TdrOpenFolder",
       Long,
       {P::Text},
       [](App& app, Args& a) { return app.TdrOpenFolder(text(a, 0)); }},
      {"TdrCheckEngine", Long, {}, [](App& app, Args&) { return app.engine.TdrCheckEngine(); }},
      {"TdrListArchive",
       Long,
       {P::Text, P::Text},
       [](App& app, Args& a) {
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         return app.engine.TdrListArchive(text(a, 0), text(a, 1), ticket.token());
       }},
      {"TdrListArchiveAs",
       Long,
       {P::Text, P::Text, P::Text},
       [](App& app, Args& a) {
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         return app.engine.TdrListArchiveAs(text(a, 0), text(a, 1), text(a, 2), ticket.token());
       }},
      {"TdrListArchiveView",
       Long,
       {P::Text, P::Text, P::Text},
       [](App& app, Args& a) {
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         if (const ListingParts* parts = PageCallScope::parts())
           return app.engine.TdrListArchiveViewStreamed(text(a, 0), text(a, 1), text(a, 2),
                                                        ticket.token(), *parts);
         return app.engine.TdrListArchiveView(text(a, 0), text(a, 1), text(a, 2), ticket.token());
       }},
      {"TdrAbandonListing", Quick, {}, [](App& app, Args&) { return app.TdrAbandonListing(); }},
      // A hash reads whole files, as long as a heavy listing takes: it ends with its page call
      // and when the page abandons its readings.
      {"TdrHash",
       Long,
       {P::TextList},
       [](App& app, Args& a) {
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         return app.engine.TdrHash(std::get<std::vector<std::string>>(a[0]), ticket.token());
       }},
      {"TdrHashWith",
       Long,
       {P::TextList, P::TextList},
       [](App& app, Args& a) {
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         return app.engine.TdrHashWith(std::get<std::vector<std::string>>(a[0]),
                                       std::get<std::vector<std::string>>(a[1]), ticket.token());
       }},
      {"TdrCompress",
       Quick,
       {P::Compress},
       [](App& app, Args& a) { return app.engine.TdrCompress(std::get<CompressReq>(a[0])); }},
      {"TdrExtract",
       Quick,
       {P::Extract},
       [](App& app, Args& a) { return app.engine.TdrExtract(std::get<ExtractReq>(a[0])); }},
      {"TdrTestArchive",
       Quick,
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.engine.TdrTestArchive(text(a, 0), text(a, 1)); }},
      {"TdrPathInfo",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.engine.TdrPathInfo(text(a, 0)); }},
      {"TdrListFolder",
       Quick,
       {P::Text, P::Text},
       [](App&, Args& a) { return listFolder(text(a, 0), text(a, 1)); }},
      {"TdrFindExisting",
       Long,
       {P::Text, P::TextList},
       [](App& app, Args& a) {
         return app.engine.TdrFindExisting(text(a, 0), std::get<std::vector<std::string>>(a[1]));
       }},
      {"TdrOpenEntry",
       Long,
       {P::Text, P::Text, P::Text},
       [](App& app, Args& a) {
         // Abandoned with the page's listings, or when the page goes: it reads the archive,
         // and can take as long.
         auto ticket = app.listings.begin(PageCallScope::gone(), PageCallScope::page());
         return app.engine.TdrOpenEntry(text(a, 0), text(a, 1), text(a, 2), ticket.token());
       }},
      // Changes to an archive in place, each a task; and the files opened from archives that
      // changed since (the page asks now and then).
      {"TdrArchiveAdd",
       Quick,
       {P::Text, P::Text, P::Text, P::TextList},
       [](App& app, Args& a) {
         return app.engine.TdrEditArchive({.Archive = text(a, 0),
                                           .Password = text(a, 1),
                                           .Action = EditAction::Add,
                                           .Folder = text(a, 2),
                                           .Sources = std::get<std::vector<std::string>>(a[3])});
       }},
      {"TdrArchiveDelete",
       Quick,
       {P::Text, P::Text, P::TextList},
       [](App& app, Args& a) {
         return app.engine.TdrEditArchive({.Archive = text(a, 0),
                                           .Password = text(a, 1),
                                           .Action = EditAction::Delete,
                                           .Entries = std::get<std::vector<std::string>>(a[2])});
       }},
      {"TdrArchiveRename",
       Quick,
       {P::Text, P::Text, P::Text, P::Text},
       [](App& app, Args& a) {
         return app.engine.TdrEditArchive({.Archive = text(a, 0),
                                           .Password = text(a, 1),
                                           .Action = EditAction::Rename,
                                           .Entries = {text(a, 2)},
                                           .Name = text(a, 3)});
       }},
      {"TdrArchiveNewFolder",
       Quick,
       {P::Text, P::Text, P::Text, P::Text},
       [](App& app, Args& a) {
         return app.engine.TdrEditArchive({.Archive = text(a, 0),
                                           .Password = text(a, 1),
                                           .Action = EditAction::Mkdir,
                                           .Folder = text(a, 2),
                                           .Name = text(a, 3)});
       }},
      {"TdrEditedFiles", Quick, {}, [](App& app, Args&) { return app.engine.TdrEditedFiles(); }},
      {"TdrAnswerEdit",
       Quick,
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.engine.TdrAnswerEdit(text(a, 0), text(a, 1)); }},
      {"TdrListTasks", Quick, {}, [](App& app, Args&) { return app.tasks.TdrListTasks(); }},
      {"TdrCancelTask",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrCancelTask(text(a, 0)); }},
      {"TdrPauseTask",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrPauseTask(text(a, 0)); }},
      {"TdrResumeTask",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.tasks.TdrResumeTask(text(a, 0)); }},
      {"TdrMemberRegister",
       Long,
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.sso.TdrMemberRegister(text(a, 0), text(a, 1)); }},
      {"TdrMemberLogin",
       Long,
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.sso.TdrMemberLogin(text(a, 0), text(a, 1)); }},
      {"TdrMemberMe", Long, {}, [](App& app, Args&) { return app.sso.TdrMemberMe(); }},
      {"TdrMemberStatus", Quick, {}, [](App& app, Args&) { return app.sso.TdrMemberStatus(); }},
      {"TdrMemberLogout", Quick, {}, [](App& app, Args&) { return app.sso.TdrMemberLogout(); }},
      {"TdrSsoLoginUrl", Quick, {}, [](App& app, Args&) { return app.sso.TdrSsoLoginUrl(); }},
      {"TdrSsoOpenLogin", Long, {}, [](App& app, Args&) { return app.sso.TdrSsoOpenLogin(); }},
      {"TdrSsoExchange",
       Long,
       {P::Text},
       [](App& app, Args& a) { return app.sso.TdrSsoExchange(text(a, 0)); }},
      // Settings → 密码本. Values never come back in the listing; only TdrBookReveal shows one.
      {"TdrBookList", Quick, {}, [](App& app, Args&) { return app.book.TdrBookList(); }},
      {"TdrBookAdd",
       Quick,
       {P::Text, P::Text},
       [](App& app, Args& a) { return app.book.TdrBookAdd(text(a, 0), text(a, 1)); }},
      {"TdrBookRemove",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.book.TdrBookRemove(text(a, 0)); }},
      {"TdrBookReorder",
       Quick,
       {P::TextList},
       [](App& app, Args& a) {
         return app.book.TdrBookReorder(std::get<std::vector<std::string>>(a[0]));
       }},
      {"TdrBookReveal",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.book.TdrBookReveal(text(a, 0)); }},
      {"TdrBookImport",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.book.TdrBookImport(text(a, 0)); }},
      {"TdrBookExport",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.book.TdrBookExport(text(a, 0)); }},
      {"TdrBookClear", Quick, {}, [](App& app, Args&) { return app.book.TdrBookClear(); }},
      {"TdrBookSetEnabled",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.book.TdrBookSetEnabled(text(a, 0)); }},
      {"TdrTakeLaunchFiles", Quick, {}, [](App& app, Args&) { return app.TdrTakeLaunchFiles(); }},
      {"TdrClassifyFiles",
       Quick,
       {P::TextList},
       [](App& app, Args& a) {
         return app.TdrClassifyFiles(std::get<std::vector<std::string>>(a[0]));
       }},
      {"TdrRecentArchives", Quick, {}, [](App& app, Args&) { return app.TdrRecentArchives(); }},
      {"TdrRemoveRecent",
       Quick,
       {P::Text},
       [](App& app, Args& a) { return app.TdrRemoveRecent(text(a, 0)); }},
      {"TdrCloseWindow", Quick, {}, [](App& app, Args&) { return app.TdrCloseWindow(); }},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& App::operationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& op : operations()) n.emplace_back(op.name);
    return n;
  }();
  return names;
}

const std::vector<std::string>& App::quickOperationNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& op : operations())
      if (op.lane == Lane::Quick) n.emplace_back(op.name);
    return n;
  }();
  return names;
}

void App::injectCallFaultForTesting(std::function<void(std::string_view name)> fault) {
  std::scoped_lock lock(faultMu_);
  fault_ = std::move(fault);
}

namespace {

// The answer for an operation that threw.
CallOutcome internalError(std::string_view what) {
  CallOutcome out;
  out.kind = CallOutcome::Kind::Ran;
  out.result = ojson::object();
  out.result["code"] = -1;
  out.result["msg"] = "内部错误: " + std::string(what);
  return out;
}

}  // namespace

CallOutcome App::call(std::string_view name, std::string_view jsonArgs) {
  // Every call runs on a thread of the shell's; an exception leaving it would end the whole
  // program. Whatever an operation throws becomes that call's answer instead. The text is
  // copied out of the exception into a fixed buffer, since the failure may be a lack of memory.
  char what[1024] = {};
  auto keep = [&what](const char* text) { std::strncpy(what, text, sizeof what - 1); };
  try {
    return callOperation(name, jsonArgs);
  } catch (const std::bad_alloc&) {
    keep("内存不足");
  } catch (const std::exception& e) {
    keep(e.what());
  } catch (...) {
    keep("未知异常");
  }
  try {
    return internalError(what);
  } catch (...) {
    // Not even the answer fits in memory: the call is refused without a text.
    CallOutcome out;
    out.kind = CallOutcome::Kind::Rejected;
    return out;
  }
}

CallOutcome App::callOperation(std::string_view name, std::string_view jsonArgs) {
  CallOutcome out;
  const Operation* op = nullptr;
  for (const auto& candidate : operations()) {
    if (name == candidate.name) {
      op = &candidate;
      break;
    }
  }
  if (!op) {
    out.kind = CallOutcome::Kind::UnknownOperation;
    out.error = "unknown operation: " + std::string(name);
    return out;
  }
  DecodedArgs decoded = decodeArgs(op->name, op->params, jsonArgs);
  if (!decoded.ok()) {
    out.kind = CallOutcome::Kind::Rejected;
    out.error = "error parsing arguments: " + decoded.error;
    return out;
  }
  // A choice named by a word it doesn't know: the operation's own refusal, before it runs.
  if (!decoded.refusal.empty()) {
    out.kind = CallOutcome::Kind::Ran;
    out.result = failureResult(decoded.refusal);
    return out;
  }
  std::function<void(std::string_view)> fault;
  {
    std::scoped_lock lock(faultMu_);
    fault = fault_;
  }
  if (fault) fault(op->name);
  out.kind = CallOutcome::Kind::Ran;
  Answer answer = op->run(*this, decoded.args);
  if (answer.text)
    out.resultText = std::move(answer.text);
  else
    out.result = std::move(answer.value);
  return out;
}

ojson CallOutcome::resultValue() const {
  if (!resultText) return result;
  return ojson::parse(*resultText, nullptr, /*allow_exceptions=*/false);
}

std::string CallOutcome::resultJson() const {
  return resultText ? *resultText : toJsonText(result);
}

}  // namespace tdr
