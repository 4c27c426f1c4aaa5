#pragma once
// The one dark style sheet of every window and dialog of the suite.
#include <QString>

QString dark_style_sheet();
