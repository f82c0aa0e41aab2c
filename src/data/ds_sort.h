// The in-place sort of the containers (list elements, grid rows): a three-way-partition
// quicksort over a caller's comparison.
// Invariant: every index it touches lies in [0, n), whatever the comparison answers: the
// comparison of script values is not a total order across kinds, so nothing may rely on it
// being consistent. Recursion goes into the smaller side only (depth below 2 log2 n).
// Threads: any.
#pragma once

#include <utility>

// cmp(a, b) < 0 puts a before b; 0 keeps them together. Not stable.
template <class T, class Cmp>
void DS_QuickSort(T* items, int n, const Cmp& cmp) {
    int lo = 0, hi = n - 1;
    while (hi - lo > 0) {
        std::swap(items[lo], items[lo + (hi - lo) / 2]);
        int lt = lo, i = lo + 1, gt = hi;
        // items[lt] is the pivot throughout: [lo, lt) before it, [lt, i) equal, (gt, hi] after.
        while (i <= gt) {
            const int c = cmp(items[i], items[lt]);
            if (c < 0)
                std::swap(items[lt++], items[i++]);
            else if (c > 0)
                std::swap(items[i], items[gt--]);
            else
                ++i;
        }
        if (lt - lo < hi - gt) {
            DS_QuickSort(items + lo, lt - lo, cmp);
            lo = gt + 1;
        } else {
            DS_QuickSort(items + gt + 1, hi - gt, cmp);
            hi = lt - 1;
        }
    }
}
