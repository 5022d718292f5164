#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/shell_word.h"
#include "common/version.h"
#include "compile/compiler.h"
#include "driver/file_names.h"
#include "driver/watch.h"
#include "io/output_file.h"
#include "mml/line_source.h"
#include "mml/lint.h"
#include "play/score_lint.h"

namespace mml2yex {
namespace {

constexpr const char* kUsage =
    "usage: mml2yex SCORE\n"
    "       mml2yex --lint [-Wno-KIND]... SCORE\n"
    "       mml2yex --watch [--lint [-Wno-KIND]...] SCORE\n"
    "       mml2yex --lsp\n"
    "\n"
    "Compiles the MML score SCORE.mml (or SCORE itself when it ends in \".mml\")\n"
    "into the YEX file SCORE.yex. Prints nothing on success.\n"
    "\n"
    "  --lint         compile exactly the same, and tell every error of the score\n"
    "                 at once (20 shown, the rest counted) and warn about likely\n"
    "                 mistakes\n"
    "  -Wno-KIND      with --lint: no warnings of KIND (the name in brackets\n"
    "                 after each warning); of each kind 20 are shown, the rest counted\n"
    "  --watch        compile, then again on every save of the score, with a line\n"
    "                 for each compile, until Ctrl-C\n"
    "  --lsp          serve the Language Server Protocol on standard input and\n"
    "                 output, for an editor\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 on success, 1 on any error.\n";

bool IsKindOption(std::string_view arg) { return arg.rfind("-Wno-", 0) == 0; }

// Scripts look for the line "Can't open file NAME" as it always was; the
// reason follows on a line of its own.
void CantOpen(Reporter& reporter, const std::string& path, int err) {
  std::string text = "Can't open file " + path + "\n";
  if (err != 0) text += path + ": " + std::strerror(err) + "\n";
  reporter.ErrorText(text);
}

// What the name of a score that could not be opened may have meant.
void ExplainScoreName(Reporter& reporter, const FileNames& names) {
  if (EndsInMmlOfAnotherCase(names.filename)) {
    reporter.ErrorText(names.filename2 +
                       ": note: only a lower-case \".mml\" ending is kept as it is, so \"" +
                       names.filename + "\" was read as \"" + names.filename2 + "\"\n");
  }
  if (names.filename[0] == '-') {
    reporter.ErrorText("mml2yex: '" + names.filename + "' is no option of mml2yex\n" + kUsage);
  }
}

// Arguments after the score are ignored, as they always were; they are
// named, since a second score or an option given late is a likely mistake.
// `args` are the command line's arguments, the score at `score_at`.
void WarnIgnored(Reporter& reporter, const std::vector<std::string_view>& args,
                 std::size_t score_at, std::string_view command) {
  const bool lint = score_at > 0 && args[0] == "--lint";
  std::string text;
  bool options_late = false;
  if (score_at + 1 < args.size()) {
    text = "mml2yex: warning: arguments after the score are ignored:";
    for (std::size_t i = score_at + 1; i < args.size(); ++i) {
      text += " '" + std::string(args[i]) + "'";
      options_late = options_late || (args[i] == "--lint" && !lint) || IsKindOption(args[i]);
    }
    text += "\n";
  }
  // -Wno-KIND taken for the score, with the score after it.
  const bool kind_first = score_at < args.size() && IsKindOption(args[score_at]);
  const auto score = std::find_if(args.begin(), args.end(),
                                  [](std::string_view a) { return a.empty() || a[0] != '-'; });
  if ((options_late || kind_first) && score != args.end()) {
    // What was meant: --lint, the kinds turned off, then the score.
    std::string meant = std::string(command) + " --lint";
    bool kinds = false;
    for (std::string_view arg : args) {
      if (!IsKindOption(arg) || !KindNamed(arg.substr(5))) continue;
      meant += " " + ShellWord(arg);
      kinds = true;
    }
    meant += " " + ShellWord(*score);
    text += std::string("mml2yex: note: ") +
            (kinds ? "-Wno-KIND goes after --lint, and both before the score: "
                   : "--lint goes before the score: ") +
            meant + "\n";
  }
  if (!text.empty()) reporter.ErrorText(text);
}

// Writes the YEX file through a temporary file. No signal ends the run
// while it exists; an interrupt that came in before the rename ends it
// after, with the old file in place, and one that came later finds the job
// done. Failures are told once the temporary file is gone, so that a
// message to a closed pipe cannot leave it behind.
int WriteYex(const std::string& path, const std::vector<std::uint8_t>& image, Reporter& reporter) {
  bool opened = false;
  int open_error = 0;
  bool committed = false;
  std::optional<Diagnostic> failure;
  {
    SignalsHeld held;
    {
      std::unique_ptr<OutputFile> output = OutputFile::Create(path);
      opened = output != nullptr;
      if (!opened) open_error = errno;
      try {
        if (output) committed = output->Commit(image);
      } catch (const CompileError& e) {
        failure = e.diagnostic;
      }
    }  // the temporary file is gone here, whatever happened
    held.Release(committed);
  }
  if (!opened) {
    CantOpen(reporter, path, open_error);
    return 1;
  }
  if (failure) {
    reporter.Report(*failure);
    return 1;
  }
  return committed ? 0 : 1;
}

// "3 warnings"; "2 errors, 3 warnings" for a score that has errors.
std::string CountLine(const play::LintOutcome& outcome) {
  const auto count = [](int n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  };
  std::string line = count(outcome.warnings, "warning");
  return outcome.errors > 0 ? count(outcome.errors, "error") + ", " + line : line;
}

}  // namespace

int RunCompiler(std::string_view argument, Reporter& reporter, bool lint,
                const LintOptions& lint_options) {
  const FileNames names = FormFileNames(argument);
  if (names.filename.empty()) {
    reporter.Output("No input file");
    return 1;
  }
  if (names.filename.size() > kMaxNameLength) {
    reporter.Report(FileDiagnostic(names.filename.substr(0, 40) + "...",
                                   "the score name is " + std::to_string(names.filename.size()) +
                                       " bytes long; names of at most " +
                                       std::to_string(kMaxNameLength) + " bytes are taken"));
    return 1;
  }
  std::unique_ptr<FileLineSource> source = FileLineSource::Open(names.filename2);
  if (!source) {
    CantOpen(reporter, names.filename2, errno);
    ExplainScoreName(reporter, names);
    return 1;
  }
  // The YEX file is looked at now, as it would be opened now; the temporary
  // file beside it is made only once the score has compiled, so that a run
  // stopped on the way leaves nothing behind.
  try {
    OutputFile::CheckNotInput(names.newfilename, "the YEX file", names.filename2, "the score");
  } catch (const CompileError& e) {
    reporter.Report(e.diagnostic);
    return 1;
  }
  if (!OutputFile::Writable(names.newfilename)) {
    CantOpen(reporter, names.newfilename, errno);
    return 1;
  }
  if (lint) {
    const play::LintOutcome outcome =
        play::LintScore(*source, names.filename2, reporter, lint_options);
    if (outcome.error_exit) reporter.Output("error");
    const int status = outcome.yex ? WriteYex(names.newfilename, *outcome.yex, reporter) : 1;
    reporter.ErrorText(names.filename2 + ": " + CountLine(outcome) + "\n");
    return status;
  }
  auto refuse = [&reporter](const CompileError& e) {
    if (e.error_exit) reporter.Output("error");
    reporter.Report(e.diagnostic);
    return 1;
  };
  try {
    const CompileOutcome outcome = CompileScoreOrRefuse(*source, names.filename2, reporter);
    if (outcome.too_large) return refuse(*outcome.too_large);
    return WriteYex(names.newfilename, outcome.image, reporter);
  } catch (const CompileError& e) {
    return refuse(e);
  }
}

int RunCommandLine(int argc, const char* const* argv, Reporter& reporter) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::string usage = kUsage;
    usage.pop_back();
    reporter.Output(usage);
    return 0;
  }
  if (first == "--version") {
    reporter.Output(std::string("mml2yex ") + kVersion);
    return 0;
  }
  const bool watch = first == "--watch";
  const int options_at = watch ? 2 : 1;
  const bool lint = argc > options_at && std::string_view(argv[options_at]) == "--lint";
  LintOptions options;
  int score_at = options_at + (lint ? 1 : 0);
  for (; lint && score_at < argc && IsKindOption(argv[score_at]); ++score_at) {
    const std::string name = argv[score_at] + 5;
    const std::optional<WarningKind> kind = KindNamed(name);
    if (!kind) {
      std::string known;
      for (WarningKind k : WarningKinds())
        known += (known.empty() ? "" : ", ") + std::string(KindName(k));
      reporter.ErrorText("mml2yex: error: no warning is of the kind '" + name +
                         "'; the kinds are " + known + "\n");
      return 1;
    }
    options.disabled.insert(*kind);
  }
  const std::string_view score = argc > score_at ? argv[score_at] : "";
  WarnIgnored(reporter, std::vector<std::string_view>(argv + options_at, argv + argc),
              static_cast<std::size_t>(score_at - options_at),
              watch ? "mml2yex --watch" : "mml2yex");
  if (watch) return WatchCompiler(score, reporter, lint, options);
  return RunCompiler(score, reporter, lint, options);
}

}  // namespace mml2yex
