// The fundamental of a recorded signal, for the engine-sound tests: the cumulative-mean-
// normalised difference (YIN), which does not mistake a weaker second cycle for the pitch.
#pragma once
#include <vector>

// The first dip of the normalised difference below 0.25 between the lags rate/highest and
// rate/lowest (else the deepest point), refined by a parabola; in Hz, 0 when x is too short.
inline double fundamental(const std::vector<double>& x, double rate, double lowest, double highest)
{
    int most = static_cast<int>(rate / lowest), least = static_cast<int>(rate / highest);
    if (least < 2) least = 2;
    int span = static_cast<int>(x.size()) - most - 1;
    if (span <= 0 || least >= most) return 0;
    std::vector<double> d(most + 2, 0.0), dn(most + 2, 1.0);
    for (int tau = 1; tau <= most + 1; tau++) {
        double s = 0;
        for (int j = 0; j < span; j++) {
            double e = x[j] - x[j + tau];
            s += e * e;
        }
        d[tau] = s;
    }
    double sum = 0;
    for (int tau = 1; tau <= most + 1; tau++) {
        sum += d[tau];
        dn[tau] = sum > 0 ? d[tau] * tau / sum : 1.0;
    }
    // The deepest point of the first dip under the threshold (a ring on top of the
    // firings makes small ripples inside the dip).
    int best = -1;
    for (int tau = least; tau <= most; tau++) {
        if (dn[tau] < 0.25) {
            best = tau;
            for (; tau <= most && dn[tau] < 0.25; tau++)
                if (dn[tau] < dn[best]) best = tau;
            break;
        }
    }
    if (best < 0) {
        best = least;
        for (int tau = least; tau <= most; tau++)
            if (dn[tau] < dn[best]) best = tau;
    }
    double a = dn[best - 1], b = dn[best], c = dn[best + 1];
    double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return rate / (best + shift);
}
