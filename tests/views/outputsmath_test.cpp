// The outputs page's arithmetic: units of computed values and the distribution graph's bins.

#include <QTest>

#include <cmath>
#include <limits>

#include "outputsmath.h"

using PageDatasNS::Histogram;
using PageDatasNS::makeHistogram;
using PageDatasNS::unitSuffix;

// Checks the two pure helpers of the outputs page through data-driven rows; nothing here needs a
// widget or a session.
class OutputsMathTest : public QObject
{
    Q_OBJECT
private slots:
    void unitSuffixFollowsTheTags_data()
    {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("suffix");
        // scaled picks cm over px, and scalable alone does not count as scaled, as the pixel rows
        // below show.
        QTest::newRow("linear scaled") << QStringList{"linear", "scalable", "scaled"} << " cm";
        QTest::newRow("planar scaled") << QStringList{"planar", "scaled"} << " cm^2";
        QTest::newRow("invplanar scaled, not cm^2") << QStringList{"invplanar", "planar", "scaled"} << " cm^-2";
        QTest::newRow("volumetric scaled") << QStringList{"volumetric", "scaled"} << " cm^3";
        QTest::newRow("linear in pixels") << QStringList{"linear", "scalable"} << " px";
        QTest::newRow("planar in pixels") << QStringList{"planar"} << " px^2";
        QTest::newRow("invplanar in pixels") << QStringList{"invplanar", "planar", "scalable"} << " px^-2";
        QTest::newRow("volumetric in pixels") << QStringList{"volumetric"} << " px^3";
        // A count has no dimension, so even when scaled it gets no suffix; no tags at all also
        // give an empty suffix.
        QTest::newRow("scaled count") << QStringList{"scaled", "count"} << "";
        QTest::newRow("no tags") << QStringList{} << "";
    }
    void unitSuffixFollowsTheTags()
    {
        QFETCH(QStringList, tags);
        QFETCH(QString, suffix);
        // unitSuffix takes a std::set of std::string, so the Qt list is copied over; duplicate
        // tags would collapse here.
        std::set<std::string> set;
        for (const QString& t : tags)
            set.insert(t.toStdString());
        QCOMPARE(QString::fromStdString(unitSuffix(set)), suffix);
    }

    void histogramBins_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<QList<int>>("nonEmptyBins"); // bin index, count, ...
        // The bins split lo..hi into 20 equal parts: 5 lands in bin 5 / 10 * 20 = 10, and the
        // maximum 10 goes in the last bin, 19, not one past it.
        QTest::newRow("smallest in 0, largest in 19") << QList<double>{0, 10, 5} << 0.0 << 10.0 << QList<int>{0, 1, 10, 1, 19, 1};
        // When all values are equal, hi is lo times 1.1 and everything sits in bin 0: 5 gives 5.5,
        // and -2 gives -2.2, so for negatives hi falls below lo; all zeros get hi 1 instead.
        QTest::newRow("all equal 5") << QList<double>{5, 5, 5} << 5.0 << 5.5 << QList<int>{0, 3};
        QTest::newRow("all equal -2") << QList<double>{-2, -2} << -2.0 << -2.2 << QList<int>{0, 2};
        QTest::newRow("all zero") << QList<double>{0, 0} << 0.0 << 1.0 << QList<int>{0, 2};
        // With no values, lo and hi keep their starting bounds of 1e9 and -1e9, and every bin
        // stays empty.
        QTest::newRow("no values") << QList<double>{} << 1e9 << -1e9 << QList<int>{};
        // NaN and infinity are skipped before the bounds are taken, so lo and hi come from 1 and 3
        // alone.
        QTest::newRow("non-finite skipped")
            << QList<double>{1, std::numeric_limits<double>::quiet_NaN(), 3, std::numeric_limits<double>::infinity()}
            << 1.0 << 3.0 << QList<int>{0, 1, 19, 1};
    }
    void histogramBins()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(QList<int>, nonEmptyBins);
        const Histogram h = makeHistogram(std::vector<double>(values.begin(), values.end()));
        QCOMPARE(h.lo, lo);
        // hi gets a tolerance because products such as 5 * 1.1 are not exact in double; lo equals
        // a data value or the starting bound, so it is compared exactly.
        QVERIFY(std::fabs(h.hi - hi) < 1e-12);
        std::array<int, Histogram::kBins> expected{};
        // Reads the flat list two entries at a time; the i + 1 bound would ignore a trailing odd
        // entry.
        for (int i = 0; i + 1 < nonEmptyBins.size(); i += 2)
            expected[static_cast<size_t>(nonEmptyBins[i])] = nonEmptyBins[i + 1];
        for (int i = 0; i < Histogram::kBins; ++i)
            QCOMPARE(h.counts[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]);
    }

    void boundariesRunFromLoToHi()
    {
        // Two equal fives give lo 5 and hi 5.5, so boundary 0 is lo and boundary 20, one past the
        // last bin, is hi.
        const Histogram h = makeHistogram({5, 5});
        QCOMPARE(QString::number(h.boundary(0), 'f', 3), QString("5.000"));
        QCOMPARE(QString::number(h.boundary(20), 'f', 3), QString("5.500"));
    }
};

// A GUI-less main is enough, since only arithmetic is tested.
QTEST_GUILESS_MAIN(OutputsMathTest)
#include "outputsmath_test.moc"
