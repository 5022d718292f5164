/*
 * Serves one client from a single loop: bytes read from the input descriptor are cut into
 * messages, each message is handled to the end, and answers and notifications go out through one
 * send path. Edits only mark a document dirty; its diagnostics are computed and published once no
 * more input is waiting. Playing and exporting run as child processes whose pipes are polled
 * beside the input, so their requests are answered later, when the child ends or a play has
 * outlasted its start window. Documents, merged settings and running jobs are plain members with
 * no lock, since nothing here starts a thread. Initialize has to come first, because it settles
 * the position encoding that every document is created with.
 */
#include "lsp/server.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "common/version.h"
#include "lsp/framing.h"
#include "lsp/jobs.h"
#include "service/service.h"

namespace mml2yex::lsp {
namespace {

using service::Json;
using Clock = std::chrono::steady_clock;

// The protocol's error codes.
enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kInternalError = -32603,
  kServerNotInitialized = -32002,
  kRequestFailed = -32803,
};
enum MessageType { kLogError = 1, kLogWarning = 2, kLogInfo = 3 };

// How long a play waits to see yexplay fail at once, before it answers
// that the song is playing.
constexpr auto kStartWindow = std::chrono::milliseconds(500);

// Thrown from anywhere below a request to choose the error code the client gets. It does not
// derive from std::exception, so Handle needs its own catch clause for it; for a notification,
// which has no answer, the message is logged instead.
struct RpcError {
  int code;
  std::string message;
};

// Strings from the score need not be whole UTF-8 characters: a byte that
// is none goes out as U+FFFD.
std::string Dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Decodes one pass from left to right and leaves an escape that is not whole as it stands: "a%20b"
// gives "a b", while "100%" and "%zz" come out unchanged. Decoded bytes are not looked at again,
// so "%2541" gives "%41".
std::string PercentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // i + 2 is the index of the second hex digit, so the bound keeps both reads inside the string.
    // Checking both digits here also means that stoi has a number to read and does not throw.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The file a file: URI names; empty for another kind of URI.
std::string PathOf(const std::string& uri) {
  constexpr std::string_view kFile = "file://";
  if (uri.compare(0, kFile.size(), kFile) != 0) return "";
  std::string_view rest = std::string_view(uri).substr(kFile.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return "";
  return PercentDecoded(rest.substr(slash));
}

// The score's name in messages: the last part of its URI.
std::string NameOf(const std::string& uri) {
  // The URI is decoded before it is split, so a '/' written as %2F splits too and the name holds
  // none; Play and Export can then append a name to a directory. A URI that is no file keeps its
  // scheme when it has no '/': "untitled:Untitled-1" is its own name.
  std::string path = PathOf(uri);
  if (path.empty()) path = PercentDecoded(uri);
  const std::size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "score.mml" : name;
}

// A directory can pass the X_OK test as well, hence the check for a regular file; stat follows
// symbolic links, so a link to a program counts.
bool Executable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The name of the temporary copy of a score: the document's, so that
// yexplay's messages name it, ending in ".mml" and with no ':' that would
// end the file in "--from FILE:LINE".
std::string ScoreFileName(std::string name) {
  // "untitled:Untitled-1" becomes "untitled_Untitled-1.mml". The ending is compared with its case,
  // so "a.MML" becomes "a.MML.mml".
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".mml") != 0) name += ".mml";
  return name;
}

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// One connection's whole state, used for a single call of Run. Handle is the only way in for
// messages, and JobEvents is the only place where jobs leave the list before Run ends.
class Server {
 public:
  Server(int in, int out, int log, const ServerOptions& options)
      : in_(in), out_(out), log_(log), options_(options) {}
  int Run();

 private:
  struct Document {
    service::ScoreService service;
    // The version as the client sent it, or null when it sent none; it goes back with the
    // diagnostics so that the client can tell which text they belong to.
    Json version;
    // Set by whatever can change the diagnostics (opening, a change, new settings) and cleared by
    // Publish.
    bool dirty = true;
  };
  enum class JobKind { kPlay, kExport };
  struct Running {
    JobKind kind;
    // Held here so that the copy of the score exists for as long as the child may read it; it goes
    // when the record does.
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<Job> job;
    Json id;  // the request still waiting for its answer, or null
    // When a play that is still running gets its "playing" answer. Exports have time_point::max(),
    // so they are answered only when they end.
    Clock::time_point answer_by;
    std::string output_path;
    // True once the server itself has asked the child to stop, so that Finish does not report the
    // exit that follows as a failure.
    bool stopped = false;
  };

  void Handle(const std::string& body);
  // nullopt means that no answer is due yet: a job has taken the id and will answer with it. Each
  // request must end in one answer, so a path that returns nullopt has to have stored the id in
  // jobs_ first.
  std::optional<Json> Request(const std::string& method, const Json& params, const Json& id);
  void Notify(const std::string& method, const Json& params);
  Json Initialize(const Json& params);
  std::optional<Json> Execute(const Json& params, const Json& id);
  std::optional<Json> Play(Document& d, std::optional<int> line, const Json& id);
  std::optional<Json> Export(Document& d, const std::string& uri, const Json& args,
                             const char* ending, const Json& id);
  Json Stop();
  void JobEvents(bool timed_out);
  void Finish(Running& r);

  Document* Find(const Json& params);
  Document& Need(const Json& uri);
  void Configure(const Json& settings);
  void Publish(const std::string& uri, Document& d);
  void PublishDirty();

  void Send(const Json& message);
  void Respond(const Json& id, const Json& result);
  void SendError(const Json& id, int code, const std::string& message);
  void Log(int type, const std::string& message);
  std::string Yexplay() const;
  bool ReadInput();
  bool InputWaiting() const;

  int in_, out_, log_;
  ServerOptions options_;
  MessageReader reader_;
  bool eof_ = false;
  bool broken_ = false;  // the output is gone
  bool initialized_ = false;
  bool shutdown_ = false;
  bool exit_ = false;
  service::Encoding encoding_ = service::Encoding::kUtf16;
  // Every setting received so far, merged key by key; a document opened later is configured from
  // it.
  Json settings_ = Json::object();
  std::string yexplay_setting_;
  // A map keeps references to its entries valid while others are added or removed, so a Document&
  // from Need holds until that document is closed.
  std::map<std::string, Document> documents_;
  // May hold several exports at once, and a stopped play that has not ended yet beside the new
  // one. Adding or erasing invalidates references to its elements.
  std::vector<Running> jobs_;
};

void Server::Send(const Json& message) {
  if (broken_) return;
  const std::string bytes = Frame(Dump(message));
  // write may take only part of the bytes, so it is repeated from where it stopped; a message cut
  // short would leave the client out of step with the framing. After a failure broken_ makes every
  // later Send do nothing, and Run ends.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(out_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void Server::Respond(const Json& id, const Json& result) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
}

void Server::SendError(const Json& id, int code, const std::string& message) {
  Send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

void Server::Log(int type, const std::string& message) {
  // Before the answer to initialize the client may not expect a message.
  if (initialized_ && !broken_) {
    Send({{"jsonrpc", "2.0"},
          {"method", "window/logMessage"},
          {"params", {{"type", type}, {"message", "mml2yex: " + message}}}});
    return;
  }
  const std::string line = "mml2yex --lsp: " + message + "\n";
  if (write(log_, line.data(), line.size()) < 0) {
    // Nowhere left to tell it.
  }
}

// Looked up for each job, so a changed setting applies from the next start. The order is the
// client's setting, the command-line option, an executable beside this program, then the bare
// name, which Job::Start finds on PATH. A `self` without '/' names no directory and skips the
// third step.
std::string Server::Yexplay() const {
  if (!yexplay_setting_.empty()) return yexplay_setting_;
  if (!options_.yexplay.empty()) return options_.yexplay;
  const std::size_t slash = options_.self.find_last_of('/');
  if (slash != std::string::npos) {
    const std::string beside = options_.self.substr(0, slash + 1) + "yexplay";
    if (Executable(beside)) return beside;
  }
  return "yexplay";
}

// nullptr for a document that is not open, which callers answer with an empty result. Params
// without a textDocument or uri make at() throw, and Handle turns that into kInvalidParams.
Server::Document* Server::Find(const Json& params) {
  const auto it = documents_.find(params.at("textDocument").at("uri").get<std::string>());
  return it == documents_.end() ? nullptr : &it->second;
}

// The strict counterpart of Find, for commands: they act on a document, so a URI that is not open
// is an error and not an empty result.
Server::Document& Server::Need(const Json& uri) {
  if (!uri.is_string()) throw RpcError{kInvalidParams, "the first argument is the document's URI"};
  const auto it = documents_.find(uri.get<std::string>());
  if (it == documents_.end()) {
    throw RpcError{kInvalidParams, "no open document " + uri.get<std::string>()};
  }
  return it->second;
}

void Server::Configure(const Json& settings) {
  if (!settings.is_object()) return;
  // Takes the settings either wrapped in "mml2yex" or bare. operator[] on a const Json requires
  // the key to exist, so each use of it comes after contains().
  const Json& s = settings.contains("mml2yex") ? settings["mml2yex"] : settings;
  if (!s.is_object()) return;
  // Merges at the top level only: a key that is absent keeps its earlier value, while one that is
  // present replaces the old value whole, nested objects included.
  for (const auto& [key, value] : s.items()) settings_[key] = value;
  if (s.contains("yexplay") && s["yexplay"].is_string()) yexplay_setting_ = s["yexplay"];
  std::vector<std::string> unknown;
  for (auto& [uri, d] : documents_) {
    // Each document gets the same settings, so the list is overwritten and not added to; an
    // unknown name is then warned about once and not once per open document.
    unknown = d.service.Configure(settings_);
    d.dirty = true;
  }
  // With nothing open, a throwaway service checks the names, so that the client hears of a wrong
  // one at once and not when it opens a score.
  if (documents_.empty()) {
    service::ScoreService probe;
    unknown = probe.Configure(settings_);
  }
  for (const std::string& name : unknown) {
    Log(kLogWarning, "no warning is of the kind '" + name + "': the setting is ignored");
  }
}

Json Server::Initialize(const Json& params) {
  const Json& caps = params.value("capabilities", Json::object());
  auto offers_utf8 = [](const Json& list) {
    if (!list.is_array()) return false;
    for (const Json& e : list) {
      if (e == "utf-8") return true;
    }
    return false;
  };
  bool utf8 = false;
  if (caps.contains("general") && caps["general"].is_object()) {
    utf8 = offers_utf8(caps["general"].value("positionEncodings", Json::array()));
  }
  // Clients from before the protocol had the field ask by this one.
  const bool old_field = !utf8 && offers_utf8(caps.value("offsetEncoding", Json::array()));
  utf8 = utf8 || old_field;
  // Fixed before any document can exist, since Notify refuses didOpen until initialized_ is set;
  // UTF-16 is the protocol's default when the client does not offer UTF-8.
  encoding_ = utf8 ? service::Encoding::kUtf8 : service::Encoding::kUtf16;
  initialized_ = true;
  if (params.contains("initializationOptions")) Configure(params["initializationOptions"]);
  Json capabilities = {
      {"positionEncoding", utf8 ? "utf-8" : "utf-16"},
      {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
      {"hoverProvider", true},
      {"inlayHintProvider", true},
      {"documentSymbolProvider", true},
      {"foldingRangeProvider", true},
      {"semanticTokensProvider", {{"legend", service::SemanticTokensLegend()}, {"full", true}}},
      {"codeActionProvider", {{"codeActionKinds", {"quickfix"}}}},
      {"executeCommandProvider",
       {{"commands",
         {kCommandPlay, kCommandPlayFromHere, kCommandStop, kCommandExportWav, kCommandExportMidi,
          kCommandShowRoll, kCommandSummary}}}}};
  Json result = {{"capabilities", std::move(capabilities)},
                 {"serverInfo", {{"name", "mml2yex"}, {"version", kVersion}}}};
  // A client that offered UTF-8 through the older field looks for the choice under that name as
  // well, so it is repeated outside the capabilities.
  if (old_field) result["offsetEncoding"] = "utf-8";
  return result;
}

// The order of the checks matters: initialize is the one request taken before initialization, and
// after shutdown every other request is refused. Queries about a document that is not open get an
// empty result of the method's own shape (null, [] or {"data": []}) and no error.
std::optional<Json> Server::Request(const std::string& method, const Json& params, const Json& id) {
  if (method == "initialize") {
    if (initialized_) throw RpcError{kInvalidRequest, "the server is initialized already"};
    return Initialize(params);
  }
  if (!initialized_) throw RpcError{kServerNotInitialized, "the server is not initialized yet"};
  if (shutdown_) throw RpcError{kInvalidRequest, "the server is shutting down"};
  if (method == "shutdown") {
    shutdown_ = true;
    // Only asks the children to stop. The loop runs on until exit, so a job that still owes an
    // answer can give it through Finish.
    for (Running& r : jobs_) {
      r.stopped = true;
      r.job->Stop();
    }
    return Json(nullptr);
  }
  if (method == "workspace/executeCommand") return Execute(params, id);
  // Only these methods carry a textDocument; calling Find for another would make it throw for bad
  // parameters where "no method" is the right answer.
  const bool document_method = method.rfind("textDocument/", 0) == 0;
  Document* d = document_method ? Find(params) : nullptr;
  if (method == "textDocument/hover") {
    return d ? d->service.Hover(service::PositionFrom(params.at("position"))) : Json(nullptr);
  }
  if (method == "textDocument/inlayHint") {
    return d ? d->service.InlayHints(service::RangeFrom(params.at("range"))) : Json::array();
  }
  if (method == "textDocument/documentSymbol") {
    return d ? d->service.DocumentSymbols() : Json::array();
  }
  if (method == "textDocument/semanticTokens/full") {
    return d ? d->service.SemanticTokens() : Json({{"data", Json::array()}});
  }
  if (method == "textDocument/foldingRange") {
    return d ? d->service.FoldingRanges() : Json::array();
  }
  if (method == "textDocument/codeAction") {
    const Json& context = params.value("context", Json::object());
    // The client may limit the kinds it wants. Quick fixes are all there is here, so a list such
    // as ["refactor"] gets an empty answer without asking the service; the empty kind stands for
    // all kinds.
    if (context.contains("only")) {
      bool quickfix = false;
      for (const Json& kind : context["only"]) {
        quickfix = quickfix || kind == "quickfix" || kind == "";
      }
      if (!quickfix) return Json::array();
    }
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    return d ? d->service.CodeActions(service::RangeFrom(params.at("range")), uri) : Json::array();
  }
  throw RpcError{kMethodNotFound, "no method " + method};
}

void Server::Notify(const std::string& method, const Json& params) {
  if (method == "exit") {
    exit_ = true;
    return;
  }
  if (method.rfind("$/", 0) == 0) return;  // cancelling, tracing: nothing to do
  if (!initialized_) {
    Log(kLogWarning, "'" + method + "' before initialize: skipped");
    return;
  }
  if (method == "initialized" || method == "textDocument/didSave") return;
  if (method == "workspace/didChangeConfiguration") {
    Configure(params.value("settings", Json::object()));
    return;
  }
  if (method == "textDocument/didOpen") {
    const Json& doc = params.at("textDocument");
    const std::string uri = doc.at("uri").get<std::string>();
    // try_emplace leaves an entry that exists alone, so opening a URI twice keeps its service
    // object and replaces the text, version and settings below.
    auto [it, added] = documents_.try_emplace(
        uri, Document{service::ScoreService(NameOf(uri), encoding_), {}, true});
    Document& d = it->second;
    d.service.Configure(settings_);
    d.service.SetText(doc.at("text").get<std::string>());
    d.version = doc.value("version", Json(nullptr));
    d.dirty = true;
    if (!added) Log(kLogWarning, uri + " was open already: its text is the one opened now");
    return;
  }
  if (method == "textDocument/didChange") {
    Document* d = Find(params);
    if (!d) {
      Log(kLogWarning, "a change to a document that is not open: skipped");
      return;
    }
    d->service.Change(params.at("contentChanges"));
    d->version = params.at("textDocument").value("version", Json(nullptr));
    d->dirty = true;
    return;
  }
  if (method == "textDocument/didClose") {
    const std::string uri = params.at("textDocument").at("uri").get<std::string>();
    if (documents_.erase(uri)) {
      // Diagnostics stay in the editor until they are replaced, so an empty list clears those of
      // the closed document. Nothing is sent for a URI that was not open.
      Send({{"jsonrpc", "2.0"},
            {"method", "textDocument/publishDiagnostics"},
            {"params", {{"uri", uri}, {"diagnostics", Json::array()}}}});
    }
    return;
  }
  Log(kLogInfo, "no notification '" + method + "' here: skipped");
}

void Server::Handle(const std::string& body) {
  Json message;
  try {
    message = Json::parse(body);
  } catch (const Json::parse_error& e) {
    // A body that holds the next message's header was given too long a
    // length: that message is read all the same.
    const std::size_t next = NextHeaderIn(body);
    // Only a header past the first byte is put back, so what returns to the reader is shorter than
    // the body that failed. The broken message still gets its own error, with a null id because
    // none could be read.
    if (next != std::string::npos && next > 0) reader_.PutBack(std::string_view(body).substr(next));
    SendError(nullptr, kParseError, std::string("the message is no JSON: ") + e.what());
    return;
  }
  if (!message.is_object()) {
    SendError(nullptr, kInvalidRequest, "a message is a JSON object");
    return;
  }
  const bool has_id = message.contains("id");
  const Json id = has_id ? message["id"] : Json(nullptr);
  if (has_id && !id.is_number_integer() && !id.is_string()) {
    SendError(nullptr, kInvalidRequest, "a request's id is a number or a string");
    return;
  }
  if (!message.contains("method")) {
    // A response to a request of ours: the server sends none that waits.
    if (!has_id || (!message.contains("result") && !message.contains("error"))) {
      SendError(id, kInvalidRequest, "a message without a method");
    }
    return;
  }
  if (!message["method"].is_string()) {
    if (has_id) SendError(id, kInvalidRequest, "the method is no string");
    return;
  }
  const std::string method = message["method"];
  const Json params = message.contains("params") ? message["params"] : Json::object();
  try {
    if (has_id) {
      std::optional<Json> result = Request(method, params, id);
      if (result) Respond(id, *result);
    } else {
      Notify(method, params);
    }
  } catch (const RpcError& e) {
    if (has_id) {
      SendError(id, e.code, e.message);
    } else {
      Log(kLogWarning, method + ": " + e.message);
    }
  } catch (const Json::exception& e) {
    const std::string why = std::string("the parameters do not fit: ") + e.what();
    if (has_id) {
      SendError(id, kInvalidParams, why);
    } else {
      Log(kLogWarning, method + ": " + why + "; skipped");
    }
  } catch (const std::exception& e) {
    if (has_id) {
      SendError(id, kInternalError, e.what());
    } else {
      Log(kLogError, method + ": " + e.what());
    }
  }
}

std::optional<Json> Server::Execute(const Json& params, const Json& id) {
  const std::string command = params.at("command").get<std::string>();
  const Json args = params.value("arguments", Json::array());
  // A missing argument reads as null: Need then refuses it as a URI, and Export takes it to mean
  // the default output path.
  auto arg = [&](std::size_t i) { return args.is_array() && args.size() > i ? args[i] : Json(); };
  if (command == kCommandStop) return Stop();
  Document& d = Need(arg(0));
  if (command == kCommandPlay) return Play(d, std::nullopt, id);
  if (command == kCommandPlayFromHere) {
    // The editor's line, or a position in it.
    const Json at = arg(1);
    service::Position p;
    if (at.is_number_integer()) {
      p.line = at.get<int>();
    } else if (at.is_object()) {
      p = service::PositionFrom(at);
    } else {
      throw RpcError{kInvalidParams, "play from here takes the document and a line"};
    }
    p.character = 0;
    // Going to an offset and back turns the editor's position into the line number the document
    // itself counts, which is what "--from FILE:LINE" is given.
    const auto& doc = d.service.document();
    return Play(d, doc.LineColumnOf(doc.Offset(p, encoding_)).first, id);
  }
  if (command == kCommandExportWav) return Export(d, arg(0), arg(1), ".wav", id);
  if (command == kCommandExportMidi) return Export(d, arg(0), arg(1), ".mid", id);
  if (command == kCommandShowRoll) {
    const std::string svg = d.service.RollSvg();
    if (svg.empty()) throw RpcError{kRequestFailed, "the score gives no song: it does not compile"};
    return Json({{"svg", svg}});
  }
  if (command == kCommandSummary) return d.service.Summary();
  throw RpcError{kInvalidParams, "no command " + command};
}

std::optional<Json> Server::Play(Document& d, std::optional<int> line, const Json& id) {
  // Marks the old play as stopped and does not wait for it, so it stays in jobs_ until its pipe
  // closes. It is stopped even if the new one then fails to start.
  Stop();  // one song at a time
  std::string error;
  std::unique_ptr<TempDir> dir = TempDir::Make(&error);
  if (!dir) throw RpcError{kRequestFailed, error};
  // The text as the editor holds it, not the file as last saved.
  const std::string path = dir->path() + "/" + ScoreFileName(d.service.name());
  if (!WriteWhole(path, d.service.document().text(), &error)) throw RpcError{kRequestFailed, error};
  std::vector<std::string> argv = {Yexplay(), "--play"};
  if (line) {
    argv.push_back("--from");
    argv.push_back(path + ":" + std::to_string(*line));
  }
  argv.push_back(path);
  std::unique_ptr<Job> job = Job::Start(argv, &error);
  if (!job) throw RpcError{kRequestFailed, error};
  // The record takes over the directory and the id. Any throw before this point removes the
  // directory with the local pointer, and Handle answers the request with the error.
  jobs_.push_back(
      {JobKind::kPlay, std::move(dir), std::move(job), id, Clock::now() + kStartWindow, "", false});
  return std::nullopt;
}

std::optional<Json> Server::Export(Document& d, const std::string& uri, const Json& args,
                                   const char* ending, const Json& id) {
  std::string out;
  // A given output may be a file: URI or a plain path; a string that PathOf cannot read as a file
  // URI is used as it stands.
  if (args.is_string()) {
    out = PathOf(args.get<std::string>());
    if (out.empty()) out = args.get<std::string>();
  } else {
    out = PathOf(uri);
    if (out.empty()) {
      throw RpcError{kInvalidParams, "the document is no file: give the file to write"};
    }
    // Searching for '.' and '/' together finds a dot only in the last part of the path:
    // "/a/song.mml" gives "/a/song.wav", while in "/a/b.c/song" the '/' is found first and the
    // result is "/a/b.c/song.wav".
    const std::size_t dot = out.find_last_of("./");
    if (dot != std::string::npos && out[dot] == '.') out.erase(dot);
    out += ending;
  }
  std::string error;
  std::unique_ptr<TempDir> dir = TempDir::Make(&error);
  if (!dir) throw RpcError{kRequestFailed, error};
  const std::string path = dir->path() + "/" + ScoreFileName(d.service.name());
  if (!WriteWhole(path, d.service.document().text(), &error)) throw RpcError{kRequestFailed, error};
  std::unique_ptr<Job> job = Job::Start({Yexplay(), "-o", out, path}, &error);
  if (!job) throw RpcError{kRequestFailed, error};
  jobs_.push_back(
      {JobKind::kExport, std::move(dir), std::move(job), id, Clock::time_point::max(), out, false});
  return std::nullopt;
}

// Stops plays only; exports run on. Those already asked are skipped, so the count is of the plays
// this call stopped.
Json Server::Stop() {
  int stopped = 0;
  for (Running& r : jobs_) {
    if (r.kind != JobKind::kPlay || r.stopped) continue;
    r.stopped = true;
    r.job->Stop();
    ++stopped;
  }
  return {{"stopped", stopped}};
}

void Server::Finish(Running& r) {
  const std::string output = Trimmed(r.job->output());
  const int status = r.job->status();
  const std::string what =
      r.kind == JobKind::kPlay ? "yexplay --play" : "yexplay -o " + r.output_path;
  const std::string failure = what + " failed (status " + std::to_string(status) + ")" +
                              (output.empty() ? "" : ": " + output);
  // With an id still held, the request gets its one answer here: success, stopped (a child ended
  // by SIGTERM has status 128 + 15 = 143), or an error. A play answered earlier has a null id, so
  // a later failure can only be shown as a message, and a normal or requested end is silent.
  if (!r.id.is_null()) {
    if (status == 0) {
      Json result = {{"status", 0}, {"output", output}};
      if (r.kind == JobKind::kExport) result["path"] = r.output_path;
      Respond(r.id, result);
    } else if (r.stopped) {
      Respond(r.id, {{"status", status}, {"stopped", true}});
    } else {
      SendError(r.id, kRequestFailed, failure);
    }
  } else if (status != 0 && !r.stopped) {
    Send({{"jsonrpc", "2.0"},
          {"method", "window/showMessage"},
          {"params", {{"type", kLogError}, {"message", failure}}}});
  }
}

void Server::JobEvents(bool) {
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < jobs_.size();) {
    Running& r = jobs_[i];
    // Tested before the deadline, so a play that has failed is reported as failed even when its
    // window is over too. Erasing moves the next job to index i, hence no increment.
    if (r.job->done()) {
      Finish(r);
      jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!r.id.is_null() && now >= r.answer_by) {
      Respond(r.id, {{"playing", true}, {"pid", r.job->pid()}});
      // Marks the request as answered: Finish will not answer it again, and Run stops counting
      // this job's deadline in its timeout.
      r.id = nullptr;
    }
    ++i;
  }
}

void Server::Publish(const std::string& uri, Document& d) {
  d.dirty = false;
  Json params = {{"uri", uri}, {"diagnostics", d.service.Diagnostics(uri)}};
  if (d.version.is_number_integer()) params["version"] = d.version;
  Send({{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", params}});
}

void Server::PublishDirty() {
  for (auto& [uri, d] : documents_) {
    if (d.dirty) Publish(uri, d);
  }
}

bool Server::ReadInput() {
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = read(in_, buf, sizeof buf);
    // Reads once and returns, leaving it to the caller to see whether more is there. End of input
    // and any error but EINTR both set eof_; what is already in the reader is still handled before
    // Run leaves.
    if (n > 0) {
      reader_.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

// A poll with timeout 0 returns at once. It is true at the end of the input as well, so that
// ReadInput gets to see it.
bool Server::InputWaiting() const {
  pollfd p{in_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

int Server::Run() {
  std::string body;
  std::vector<std::string> problems;
  for (;;) {
    // Empties the reader before eof_ is looked at, so messages that arrived just before the input
    // closed are still served. An exit notification stops it at once, whatever follows.
    while (!exit_ && !broken_ && reader_.Next(&body, &problems)) {
      for (const std::string& p : problems) Log(kLogWarning, p);
      problems.clear();
      Handle(body);
    }
    // Next can report problems and still have no message to give; those are logged here.
    for (const std::string& p : problems) Log(kLogWarning, p);
    problems.clear();
    if (exit_ || broken_ || eof_) break;
    // Messages come in bursts as the musician types: the diagnostics go
    // out once the burst has been read, each document compiled once.
    if (InputWaiting()) {
      ReadInput();
      continue;
    }
    PublishDirty();
    // Then, while the musician reads them, the song's times that hover and
    // inlay hints read; once they are there, nothing is done until
    // something comes in.
    for (auto& [uri, d] : documents_) {
      // Checked before each document, so new input waits for one Prepare at most; the poll below
      // then returns at once.
      if (InputWaiting()) break;
      d.service.Prepare();
    }
    // Nothing to do but wait: for input, or for a job.
    std::vector<pollfd> fds = {{in_, POLLIN, 0}};
    int timeout = -1;
    const Clock::time_point now = Clock::now();
    for (const Running& r : jobs_) {
      if (r.job->fd() >= 0) fds.push_back({r.job->fd(), POLLIN, 0});
      if (!r.id.is_null() && r.answer_by != Clock::time_point::max()) {
        // The cast drops fractions, so 1 ms is added: with 3.7 ms left the wait is 4 ms, and poll
        // does not wake just short of the deadline and spin. A deadline already past is raised to
        // 0, because a negative timeout would wait for ever.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(r.answer_by - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                              : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
      }
    }
    const int ready = poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      // Jobs are matched by descriptor, as fds may have skipped some. Reading comes before
      // JobEvents, which can then finish a job whose pipe has just closed in the same turn.
      for (Running& r : jobs_) {
        if (r.job->fd() == fds[i].fd) r.job->Read();
      }
    }
    JobEvents(false);
    if (fds[0].revents) ReadInput();
  }
  // Whatever is still playing ends with the server.
  for (Running& r : jobs_) r.job->Kill();
  jobs_.clear();
  if (broken_) return 1;
  // Input that ends without an exit notification gives 1, even after a shutdown request.
  return exit_ && shutdown_ ? 0 : 1;
}

}  // namespace

int RunLanguageServer(int in_fd, int out_fd, int log_fd, const ServerOptions& options) {
  return Server(in_fd, out_fd, log_fd, options).Run();
}

}  // namespace mml2yex::lsp
