#pragma once
// Qt's raster engine splits every blend of 96 spans or more into pieces for QThreadPool::globalInstance()
// and waits for them, unless the drawing thread is one of that pool's own. A composed frame makes about a
// hundred such blends (pointer, subtitle box, bubble mask, image draws): on a busy or single core the
// handoffs cost more than the blending. Drawn on a pool thread, the frame's blends run where they are.

#include <functional>

namespace kestrova::platform {

// Runs `work` on a thread of Qt's global pool (or here, if this is one) and returns once it has returned.
// An exception from `work` is rethrown here.
void run_on_qt_pool(const std::function<void()>& work);

}  // namespace kestrova::platform
