#pragma once
// The page's size functions: "getUiSize", "setUiScale" and "setWindowSize". They act on the
// controller's open editor, found through the size registry; without one, "getUiSize" reports
// the stored size and the setters answer false. Every bad argument answers false.

namespace BrevaneQZ {

class BrevaneQZController;
class Webview;

void qzBindUiSizeFunctions(Webview* webview, const BrevaneQZController* controller);

}  // namespace BrevaneQZ
