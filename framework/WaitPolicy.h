#pragma once
// How the runtime's threads wait for the next parallel region. Libgomp spins first and sleeps
// after its spin count; its default spin lasts milliseconds (about 6 ms on a current processor), so on a
// machine whose cores are busy with other work the waiting threads take the cores from the
// threads they wait for, at every barrier. It reads its wait policy and spin count once, when
// it is loaded, before main runs: so, unless the user gave a wait policy or spin count, the
// program starts itself again at once with a spin count of its own, one that lasts about
// kSpinSeconds on this processor.

class WaitPolicy {
public:
    static constexpr double kSpinSeconds = 5e-4;

    // Returns when the wait is the user's or already the program's, or when the new start failed.
    static void ChooseForOwnRun(char** argv);
    // The spin count that lasts about `seconds` here (one spin: a load and a pause).
    static long SpinCount(double seconds);
};
