// A program built with run-time packages: it links against the 5.0 component
// package and its class-library package instead of the static libraries, so
// the TVennick it creates, and every routine of it that it calls, is the
// package's own code, and the class library it runs on is the package's too.
//
//   vennick-runtime HOST PORT [QUERY]
//
// Runs one query and writes the response to standard output as it came; a
// box of the component goes to standard error as a line. Exit status 0 when
// the query was answered, 1 when it failed, 2 for a usage error.
#include <cstdlib>
#include <string>

#include "console.h"
#include "platform/dialogs.h"
#include "vennick/vennick.h"

namespace {

using vennick_cli::TStream;
using vennick_cli::WriteAll;

class TQuery {
 public:
  bool Failed = false;
  void Errored(TObject*) { Failed = true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    WriteAll(TStream::Err, "usage: vennick-runtime HOST PORT [QUERY]\n");
    return 2;
  }
  vennick_cli::UseBinaryStandardStreams();

  TQuery query;
  // The component's boxes and beeps go through the class library's hooks,
  // which the package shares with this program.
  SetShowMessageHook([&](const AnsiString& Text) {
    WriteAll(TStream::Err, Text + "\n");
    query.Failed = true;
  });
  SetBeepHook([] {});

  // Made by the package's constructor and released by its destructor, in
  // blocks of the class library's one memory manager.
  TVennick* Finger = new TVennick(nullptr);
  Finger->SetFingerHost(argv[1]);
  Finger->SetFingerPort(std::atoi(argv[2]));
  Finger->SetFingerUser(argc > 3 ? argv[3] : "");
  Finger->SetOnError(TNotifyEvent::Of<&TQuery::Errored>(&query));
  const AnsiString Response = Finger->FingerIt();
  delete Finger;

  WriteAll(TStream::Out, Response);
  return query.Failed ? 1 : 0;
}
