// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small helpers the benchmark programs share: order statistics of a series
// of timings and the result rows they print for the table script; what /proc
// tells of a process comes from the test harness.
#include "tests/harness/ProcStatus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdio>

struct TSeries {
    QList<double> Values;

    bool Empty() const { return Values.isEmpty(); }
    // The q-quantile (0..1), interpolated between neighbours.
    double Quantile(double q) const {
        if (Values.isEmpty())
            return 0;
        QList<double> v = Values;
        std::sort(v.begin(), v.end());
        const double at = q * static_cast<double>(v.size() - 1);
        const auto lo = static_cast<qsizetype>(at);
        const qsizetype hi = std::min<qsizetype>(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
    }
    double Median() const { return Quantile(0.5); }
    double Min() const { return Values.isEmpty() ? 0 : *std::min_element(Values.begin(), Values.end()); }
    double Max() const { return Values.isEmpty() ? 0 : *std::max_element(Values.begin(), Values.end()); }
    // "median (IQR q1-q3, min-max)" in milliseconds.
    QString Summary(int decimals = 1) const {
        if (Values.isEmpty())
            return QStringLiteral("-");
        return QStringLiteral("%1 (IQR %2-%3, %4-%5)")
            .arg(Median(), 0, 'f', decimals)
            .arg(Quantile(0.25), 0, 'f', decimals)
            .arg(Quantile(0.75), 0, 'f', decimals)
            .arg(Min(), 0, 'f', decimals)
            .arg(Max(), 0, 'f', decimals);
    }
};

// One row of the table: tab-separated fields after the word ROW, so that the
// table script can pick them out of everything else a program prints.
//   ROW <group> <what> <measured> <bound or reference> <ratio> <target> <verdict>
inline void PrintRow(const QStringList& fields) {
    QStringList f = fields;
    for (QString& s : f)
        s.replace(QLatin1Char('\t'), QLatin1Char(' '));
    std::printf("ROW\t%s\n", qPrintable(f.join(QLatin1Char('\t'))));
    std::fflush(stdout);
}

inline QString Ms(double value, int decimals = 1) {
    return QString::number(value, 'f', decimals);
}
