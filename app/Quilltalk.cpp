// The program entry: the command line first (its help, version and usage
// errors, the saving of speech to a file and the voice list need no display
// and no tray, and are not the reader: a running reader does not stop them),
// then the application object, the reader window,
// the message loop. The window shows itself for a moment while it is made
// (that is when it reads a file named on the command line) and is then hidden;
// the tray menu brings it back.
#include <chrono>
#include <cstdio>

#include "app/SaveSpeech.h"
#include "app/Unit1.h"
#include "platform/cmdline/cmdline.h"
#include "platform/forms/forms.h"
#include "platform/session/session_end.h"
#include "platform/shell/shell.h"
#include "platform/sync/handover.h"
#include "platform/text/utf8.h"

int main(int argc, char** argv) {
  using platform::cmdline::CommandLine;
  const CommandLine& line = platform::cmdline::SetProgramArguments(argc, argv);
  switch (line.mode) {
    case CommandLine::Mode::kHelp:
      std::fputs(platform::cmdline::HelpText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Mode::kVersion:
      std::fputs(platform::cmdline::VersionText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Mode::kUsageError:
      std::fprintf(stderr, "quilltalk: %s\n%s", platform::text::PrintableText(line.error).c_str(),
                   platform::cmdline::UsageText().c_str());
      return 2;
    case CommandLine::Mode::kSaveSpeech:
      return SaveSpeech(line.files.empty() ? std::string() : line.files.front(), line.output, line.voice);
    case CommandLine::Mode::kListVoices:
      return ListVoices();
    case CommandLine::Mode::kShowReading:
      return ShowReading(line.files, line.voice);
    case CommandLine::Mode::kAction:
      // For the running program, which may sit in the tray of another
      // display: no display of this start's own is needed.
      switch (platform::sync::HandActionToHolder(InstanceName, line.action)) {
        case platform::sync::HandOutcome::kTaken:
          return 0;
        case platform::sync::HandOutcome::kRefused:
          std::fprintf(stderr, "quilltalk: the running program did not take '--%s'\n", line.action.c_str());
          return 1;
        case platform::sync::HandOutcome::kNoHolder:
          // Nothing to stop or pause; reading the selection starts the
          // program in the tray, as a start without arguments does.
          if (line.action != ReadSelectionAction) return 0;
          break;
      }
      break;
    case CommandLine::Mode::kReader:
      break;
  }

  Application->Initialize();
  Application->SetTitle("Quilltalk");
  // A session that ends (logout, shutdown) ends the program as "終了" does:
  // what the user set is kept. Listened for before the window is made, so
  // that an end that comes while it is being made ends the program cleanly
  // too; the window keeps the settings once it is there.
  static bool formMade = false, endedWhileMade = false;
  platform::session::SetSessionEndHandler([] {
    if (formMade)
      Form1->SessionEnd();
    else
      endedWhileMade = true;
  });
  Application->CreateForm(Form1);
  formMade = true;
  if (endedWhileMade) Form1->SessionEnd();
  Application->ShowMainForm = false;
  // The tray menu is the way back to a hidden window. A desktop without a
  // notification area has no tray menu, so the window stays open there
  // (except in command-line mode, which reads its file and ends).
  const bool trayAtStart = platform::shell::TrayAvailable();
  if (trayAtStart || ParamCount() > 0) Form1->SetVisible(false);
  // Without a tray the window is an ordinary one (in the taskbar, the window
  // switcher and the overview, minimisable), or it could not be found again
  // once covered; with a tray, the tray menu is the way to it.
  auto trayWindow = [](bool tray) { SetWindowLongA(Application->Handle(), GWL_EXSTYLE, tray ? WS_EX_TOOLWINDOW : 0); };
  if (!trayAtStart && ParamCount() == 0) trayWindow(false);
  if (line.mode == CommandLine::Mode::kAction) Form1->TakeAction(line.action);
  if (ParamCount() == 0) {
    // When the tray host goes, the tray menu goes with it: the window comes
    // back by itself. A tray host that comes just after the start (both
    // started with the session) takes the window in as if it had been there.
    const auto start = std::chrono::steady_clock::now();
    platform::shell::SetTrayChangeHandler([=](bool available) {
      try {
        trayWindow(available);
        if (!available)
          Form1->SetVisible(true);
        else if (!trayAtStart && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
          Form1->SetVisible(false);
      } catch (...) {
        Application->HandleException(Form1);
      }
    });
  }
  Application->Run();
  platform::session::SetSessionEndHandler(nullptr);
  platform::shell::SetTrayChangeHandler(nullptr);
  // The window and its components leave the tray, the clipboard chain and the
  // desktop while the desktop connection is still there.
  Application->DestroyComponents();
  Form1 = nullptr;
  return 0;
}
