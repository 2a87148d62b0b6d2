/*
 * Checks how update channels are parsed from text, ranked, listed and copied. QTest runs each
 * private slot as a test; a slot with a _data partner runs once per row of the table that partner
 * fills. Text enters through fromString and is read back through channelName, toString and
 * isValid, while the other tests start from the predefined constants. The tests share no state, so
 * they can run alone or in any order.
 */
#include "updatechannel.h"

#include <QTest>

class TestUpdateChannel : public QObject
{
    Q_OBJECT

private slots:
    // A row's values must follow the order and types of the columns, and QFETCH must name the same
    // types. The channel travels as an int, so the test casts channelName() before comparing.
    void parsesOnlyExactNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");

        QTest::newRow("daily") << QStringLiteral("daily") << int(UpdateChannel::daily) << QStringLiteral("daily");
        QTest::newRow("beta") << QStringLiteral("beta") << int(UpdateChannel::beta) << QStringLiteral("beta");
        QTest::newRow("stable") << QStringLiteral("stable") << int(UpdateChannel::stable) << QStringLiteral("stable");
        QTest::newRow("enterprise") << QStringLiteral("enterprise") << int(UpdateChannel::enterprise)
                                    << QStringLiteral("enterprise");
        // This text gives the same result as unknown text, so callers can't tell the two apart.
        QTest::newRow("invalid by name") << QStringLiteral("invalid") << int(UpdateChannel::invalid)
                                         << QStringLiteral("invalid");
        // Matching is case-sensitive, and as the padded row below shows, blanks are not trimmed.
        QTest::newRow("capitalised") << QStringLiteral("Stable") << int(UpdateChannel::invalid)
                                     << QStringLiteral("invalid");
        QTest::newRow("empty") << QString() << int(UpdateChannel::invalid) << QStringLiteral("invalid");
        QTest::newRow("padded") << QStringLiteral(" beta") << int(UpdateChannel::invalid) << QStringLiteral("invalid");
        QTest::newRow("unknown") << QStringLiteral("nightly") << int(UpdateChannel::invalid)
                                 << QStringLiteral("invalid");
    }

    void parsesOnlyExactNames()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, name);

        const auto channel = UpdateChannel::fromString(text);
        QCOMPARE(int(channel.channelName()), value);
        // Rejected text is not kept: "nightly" comes back as "invalid".
        QCOMPARE(channel.toString(), name);
        QCOMPARE(channel.isValid(), value != UpdateChannel::invalid);
    }

    // The constants are initialised while the library loads; they must not depend on initialisation order.
    void constantsHoldTheirChannel()
    {
        QCOMPARE(UpdateChannel::Invalid.channelName(), UpdateChannel::invalid);
        QCOMPARE(UpdateChannel::Daily.channelName(), UpdateChannel::daily);
        QCOMPARE(UpdateChannel::Beta.channelName(), UpdateChannel::beta);
        QCOMPARE(UpdateChannel::Stable.channelName(), UpdateChannel::stable);
        QCOMPARE(UpdateChannel::Enterprise.channelName(), UpdateChannel::enterprise);
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
    }

    // Compares all 25 ordered pairs, equal ones included. For Daily (1) and Stable (3), Daily <
    // Stable must hold and Stable < Daily must not; on the diagonal < is false and == is true.
    void ordersByStability()
    {
        const QList<UpdateChannel> ascending { UpdateChannel::Invalid, UpdateChannel::Daily, UpdateChannel::Beta,
            UpdateChannel::Stable, UpdateChannel::Enterprise };
        for (qsizetype i = 0; i < ascending.size(); ++i) {
            for (qsizetype j = 0; j < ascending.size(); ++j) {
                QCOMPARE(ascending[i] < ascending[j], i < j);
                QCOMPARE(ascending[i] == ascending[j], i == j);
            }
        }
    }

    void mostStable_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("expected");

        // The same pair appears in both orders, so a mostStable that simply returned its second
        // argument would pass this row and fail the next.
        QTest::newRow("beta, enterprise")
            << QStringLiteral("beta") << QStringLiteral("enterprise") << QStringLiteral("enterprise");
        QTest::newRow("enterprise, beta")
            << QStringLiteral("enterprise") << QStringLiteral("beta") << QStringLiteral("enterprise");
        QTest::newRow("daily, stable") << QStringLiteral("daily") << QStringLiteral("stable")
                                       << QStringLiteral("stable");
        // "bogus" parses to invalid, which ranks below daily, so any real channel wins over
        // unknown text.
        QTest::newRow("invalid, daily") << QStringLiteral("bogus") << QStringLiteral("daily")
                                        << QStringLiteral("daily");
        QTest::newRow("stable, stable") << QStringLiteral("stable") << QStringLiteral("stable")
                                        << QStringLiteral("stable");
    }

    void mostStable()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, expected);

        QCOMPARE(
            UpdateChannel::mostStable(UpdateChannel::fromString(first), UpdateChannel::fromString(second)).toString(),
            expected);
    }

    void listsKeepTheirOrder()
    {
        const auto names = [](const QList<UpdateChannel> &channels) {
            QStringList result;
            for (const auto &channel : channels) {
                result.append(channel.toString());
            }
            return result;
        };
        // List comparison depends on order. This list runs from most to least stable, but the
        // enterprise one puts stable before the higher-ranked enterprise, so neither may be
        // replaced by a sort.
        QCOMPARE(names(UpdateChannel::defaultUpdateChannelList()),
            QStringList({ QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("daily") }));
        QCOMPARE(names(UpdateChannel::enterpriseUpdateChannelsList()),
            QStringList({ QStringLiteral("stable"), QStringLiteral("enterprise") }));
    }

    void assignmentCopiesTheValue()
    {
        // auto makes a modifiable copy; the last check proves that assigning to it leaves the
        // shared Daily constant unchanged.
        auto channel = UpdateChannel::Daily;
        channel = UpdateChannel::Enterprise;
        QCOMPARE(channel.channelName(), UpdateChannel::enterprise);
        QCOMPARE(UpdateChannel::Daily.channelName(), UpdateChannel::daily);
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestUpdateChannel)
#include "testupdatechannel.moc"
