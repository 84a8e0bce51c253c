// What the sample's window is known by: its class, its title, its controls'
// identifiers and the texts of its status line. The test that drives the
// window from another process finds everything by these.
#pragma once

namespace sample {

inline constexpr char WindowClass[] = "VennickSample";
inline constexpr char WindowTitle[] = "vennick";

// Finger and Cancel carry the dialog manager's IDOK and IDCANCEL, so that
// Enter runs a query and Escape cancels it.
enum ControlId : int {
  IdFinger = 1,
  IdCancel = 2,
  IdHost = 101,
  IdUser,
  IdPort,
  IdResponse,
  IdStatus,
  IdPicture,
  IdTitle,
};

// The status line before the first query, when the package's icon and
// picture were read.
inline constexpr char StatusReady[] = "ready";

// The component's events as the status line names them, in the order they
// happened, joined by StatusSeparator.
inline constexpr char EventStarted[] = "query started";
inline constexpr char EventDone[] = "done";
inline constexpr char EventError[] = "error";
inline constexpr char EventClosed[] = "closed";
inline constexpr char StatusSeparator[] = "; ";
// While a query runs, after its events: the bytes received so far, as in
// "query started; 12 bytes received".
inline constexpr char StatusReceived[] = " bytes received";

// Instead of a query, when the Port field holds no port.
inline constexpr char StatusBadPort[] = "The port is a number from 0 to 65535, 79 for finger.";

}  // namespace sample
