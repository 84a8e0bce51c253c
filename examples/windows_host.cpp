// A minimal host of the component on Windows: one query from the command
// line. Nothing is hooked, so a failure shows in the component's own message
// box; the answer is shown in one more box, the class library's ShowMessage.
//
//   vennick-example-windows HOST [USER [PORT]]
//
// Started without a host, it asks localhost for its list of users. While
// the query waits, the component's waits turn the program's message loop:
// the boxes stay alive and could be joined by any window of the program.
#include <vennick/platform/dialogs.h>
#include <vennick/platform/forms.h>
#include <vennick/vennick.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const std::string host = argc > 1 ? argv[1] : "localhost";
  const std::string user = argc > 2 ? argv[2] : "";
  const int port = argc > 3 ? std::atoi(argv[3]) : 79;

  TComponent owner(nullptr);  // destroys the component with itself
  auto* finger = new TVennick(&owner);
  finger->SetFingerHost(host);
  finger->SetFingerUser(user);
  finger->SetFingerPort(port);
  const AnsiString answer = finger->FingerIt();
  // Empty after a failure, which the component has shown in its own box.
  if (!answer.empty()) ShowMessage(answer);
  return answer.empty() ? 1 : 0;
}
