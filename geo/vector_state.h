// The state of the processor's vector registers, which long runs of scalar arithmetic depend on.
#pragma once

namespace zelm::geo {

// Marks the upper halves of the AVX registers as unused (vzeroupper) where the processor has AVX;
// does nothing elsewhere. Qt's start-up and its painting leave those halves in use, and a thread
// started after that inherits the state: from then on every SSE instruction of the thread (PROJ's
// geodesics, the projection, the layout) waits on the whole register and a track's geometry takes
// three to four times as long. Called where a thread begins such a run: the state stays clear
// until AVX code that does not clear it runs again on that thread (a paint).
void ClearUpperVectorState();

// Whether the upper halves of the AVX registers are marked in use on this thread; none when the
// processor cannot tell (no AVX, or XGETBV cannot report what is in use). For tests.
bool UpperVectorStateInUse(bool* known);

}  // namespace zelm::geo
