// The default action of a window: Return (and Enter) press the button from
// anywhere in its window, but only while the button is visible and enabled.
#pragma once

class QPushButton;

void makeWindowDefaultAction(QPushButton* button);
