// The forms were drawn for "MS Sans Serif" at an 11-pixel height. Linux has
// no such font; this picks the nearest one the system has, narrow enough for
// the labels to fit where the forms put them.
#pragma once

#include <QFont>

namespace tq4::qt {

// `designed` with the form's family first, then look-alikes in order of
// likeness, and a sans-serif hint for whatever the system falls back to.
QFont FormFont(const QFont& designed);

}  // namespace tq4::qt
