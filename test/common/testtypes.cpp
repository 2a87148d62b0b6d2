/*
 * Tests the small shared types: the value-or-error holders Result and Optional, the numbers and
 * names of registered enums, the text and equality of SyncFileStatus, and the case flag that
 * Utility reads from the environment. Qt Test runs the private slots of one class; a slot with a
 * partner ending in _data runs once per row of the table which that partner fills. Helpers in the
 * unnamed namespace supply an instance counter, log patterns and enum lookup by name. For the case
 * flag the program starts itself again as a child, which main answers before any test runs.
 */
#include "pinstate.h"
#include "result.h"
#include "rodid.h"
#include "syncfilestatus.h"
#include "utility.h"

#include <QBuffer>
#include <QDataStream>
#include <QMetaEnum>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <memory>

using namespace Quarn;

namespace {
const char printCasePreservingArg[] = "--print-case-preserving";

// Counts live instances, so that a Result that destroys the wrong alternative, or none, shows.
struct Tracked
{
    static int alive;
    int value = 0;
    Tracked(int v = 0)
        : value(v)
    {
        ++alive;
    }
    Tracked(const Tracked &other)
        : value(other.value)
    {
        ++alive;
    }
    // A moved-from object is still destroyed later, so a move has to count up like a copy;
    // otherwise the count would end below zero.
    Tracked(Tracked &&other)
        : value(other.value)
    {
        ++alive;
    }
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// Puts a Tracked inside the error as well, so one counter covers both alternatives, while the two
// types stay distinct for the constructors of Result.
struct TrackedError
{
    Tracked inner;
    QString message;
};

// Builds the pattern for one assertion message from result.h. The condition is escaped because it
// is matched literally. The line number is left open, so moving the assertion does no harm, but
// renaming the asserted variable breaks the match.
QRegularExpression assertLine(const char *condition)
{
    return QRegularExpression(QStringLiteral("^ASSERT: \"%1\" in file .*result\\.h, line \\d+$")
                                  .arg(QRegularExpression::escape(QString::fromLatin1(condition))));
}

template<typename E> QMetaEnum metaEnum()
{
    return QMetaEnum::fromType<E>();
}

// Finds an enum by its full name, because a data row carries text and not a template argument. An
// enum has to be listed here before a row can name it; an unlisted name gives an invalid
// QMetaEnum, which enumValuesAreStable reports.
QMetaEnum metaEnumByName(const QByteArray &name)
{
    const QMetaEnum all[] = {
        metaEnum<PinState>(),
        metaEnum<VfsItemAvailability>(),
        metaEnum<EncryptionStatusEnums::ItemEncryptionStatus>(),
        metaEnum<EncryptionStatusEnums::JournalDbEncryptionStatus>(),
        metaEnum<SyncFileItemEnums::LockStatus>(),
        metaEnum<SyncFileItemEnums::LockOwnerType>(),
        metaEnum<ROdidEnums::ItemType>(),
        metaEnum<ROdidEnums::SyncInstructions>(),
        metaEnum<ROdidEnums::rodid_status_codes_e>(),
    };
    for (const QMetaEnum &e : all) {
        if (QByteArray(e.enclosingMetaObject()->className()) + "::" + e.name() == name)
            return e;
    }
    return {};
}
} // namespace

class TestTypes : public QObject
{
    Q_OBJECT

private slots:
    void resultHoldsValueOrError()
    {
        const Result<int, QString> success(42);
        QVERIFY(success);
        QCOMPARE(*success, 42);
        QCOMPARE(success.get(), 42);

        const Result<int, QString> failure(QStringLiteral("broken"));
        QVERIFY(!failure);
        QCOMPARE(failure.error(), QStringLiteral("broken"));

        // An error with an empty message is still an error.
        const Result<void, QString> done;
        QVERIFY(done);
        // An argument, even a null string, selects the error constructor, while the default
        // constructor above means success. The state can therefore not be derived from the text.
        const Result<void, QString> emptyError { QString() };
        QVERIFY(!emptyError);

        const Result<QString, int> text(QStringLiteral("abc"));
        QCOMPARE(text->size(), 3);
    }

    void resultVoidFromFunctionReturn()
    {
        // Both returns rely on implicit conversion: a QString becomes the error, empty braces
        // become success. The lambda would not compile if either constructor were explicit.
        const auto check = [](bool ok) -> Result<void, QString> {
            if (!ok)
                return QStringLiteral("failed");
            return {};
        };
        QVERIFY(check(true));
        QCOMPARE(check(false).error(), QStringLiteral("failed"));
    }

    void optionalEmptyOrFilled()
    {
        const Optional<PinState> empty;
        QVERIFY(!empty);

        // The value 0 still counts as present.
        const Optional<PinState> inherited(PinState::Inherited);
        QVERIFY(inherited);
        QCOMPARE(*inherited, PinState::Inherited);

        const Optional<QString> name(QStringLiteral("x"));
        QVERIFY(name);
        QCOMPARE(*name, QStringLiteral("x"));
    }

    void readingWrongAlternativeLogsAndYieldsDefault()
    {
        // The inactive member has another type: reading it as the active one would touch foreign bytes.
        const Result<QString, int> failure(7);
        // An expected message is used up by one match, and the test fails if it does not arrive.
        // So every bad read below needs its own line before it.
        QTest::ignoreMessage(QtCriticalMsg, assertLine("!_isError"));
        QCOMPARE(failure.get(), QString());
        QTest::ignoreMessage(QtCriticalMsg, assertLine("!_isError"));
        QCOMPARE(failure->size(), 0);
        QTest::ignoreMessage(QtCriticalMsg, assertLine("!_isError"));
        // Reads from a temporary, which can select another overload than the named object above.
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's arguments.
        QCOMPARE((*Result<QString, int>(8)), QString());

        const Result<int, QString> success(5);
        QTest::ignoreMessage(QtCriticalMsg, assertLine("_isError"));
        QCOMPARE(success.error(), QString());

        const Optional<QByteArray> empty;
        // An empty Optional trips the same condition as a failed Result, so it counts as being in
        // the error state.
        QTest::ignoreMessage(QtCriticalMsg, assertLine("!_isError"));
        QCOMPARE(*empty, QByteArray());
    }

    void resultCopiesAndMovesOnlyTheActiveAlternative()
    {
        // The counter is shared by the whole process, so it is set to zero before the holders are
        // built.
        Tracked::alive = 0;
        {
            using R = Result<Tracked, TrackedError>;
            R value(Tracked(1));
            R error(TrackedError { Tracked(2), QStringLiteral("e") });
            QCOMPARE(Tracked::alive, 2);

            R valueCopy(value);
            R errorCopy(error);
            QCOMPARE(valueCopy->value, 1);
            QCOMPARE(errorCopy.error().message, QStringLiteral("e"));

            // Assignment across alternatives must destroy the old one and build the new one.
            valueCopy = error;
            QVERIFY(!valueCopy);
            QCOMPARE(valueCopy.error().inner.value, 2);
            errorCopy = std::move(value);
            QVERIFY(errorCopy);
            QCOMPARE(errorCopy->value, 1);

            R &self = errorCopy;
            // Self-assignment must leave the object intact; destroying the old content before
            // copying would read a dead object.
            errorCopy = self;
            QCOMPARE(errorCopy->value, 1);

            R moved(std::move(error));
            QCOMPARE(moved.error().message, QStringLiteral("e"));
            // Five holders exist: value, error, valueCopy, errorCopy and moved. Moving from value
            // and error did not destroy what they hold, so they still count.
            QCOMPARE(Tracked::alive, 5);
        }
        QCOMPARE(Tracked::alive, 0);
    }

    void resultOfMoveOnlyValue()
    {
        Result<std::unique_ptr<int>, QString> owned(std::make_unique<int>(3));
        QVERIFY(owned);
        QCOMPARE(**owned, 3);
        // The star on an rvalue has to hand the pointer out as movable, because a unique_ptr
        // cannot be copied and this line would not compile otherwise.
        std::unique_ptr<int> taken = *std::move(owned);
        QVERIFY(taken);
        QCOMPARE(*taken, 3);
    }

    void enumValuesAreStable_data()
    {
        QTest::addColumn<QByteArray>("enumName");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("value");

        const auto row = [](const char *enumName, const char *key, int value) {
            QTest::addRow("%s::%s", enumName, key) << QByteArray(enumName) << QByteArray(key) << value;
        };
        row("Quarn::PinState", "Inherited", 0);
        row("Quarn::PinState", "AlwaysLocal", 1);
        row("Quarn::PinState", "OnlineOnly", 2);
        row("Quarn::PinState", "Unspecified", 3);
        row("Quarn::PinState", "Excluded", 4);
        // AlwaysLocal is 1 in PinState but 0 here, so the enum name has to take part in the
        // lookup.
        row("Quarn::VfsItemAvailability", "AlwaysLocal", 0);
        row("Quarn::VfsItemAvailability", "OnlineOnly", 4);
        row("Quarn::EncryptionStatusEnums::ItemEncryptionStatus", "EncryptedMigratedV2_0", 3);
        row("Quarn::EncryptionStatusEnums::JournalDbEncryptionStatus", "EncryptedMigratedV1_2Invalid", 2);
        row("Quarn::EncryptionStatusEnums::JournalDbEncryptionStatus", "EncryptedMigratedV2_0", 4);
        row("Quarn::SyncFileItemEnums::LockStatus", "LockedItem", 1);
        row("Quarn::SyncFileItemEnums::LockOwnerType", "TokenLock", 2);
        row("ROdidEnums::ItemType", "ItemTypeSkip", 3);
        row("ROdidEnums::ItemType", "ItemTypeVirtualDirectory", 7);
        row("ROdidEnums::SyncInstructions", "RODID_INSTRUCTION_RENAME", 4);
        row("ROdidEnums::SyncInstructions", "RODID_INSTRUCTION_EVAL_RENAME", 2048);
        row("ROdidEnums::SyncInstructions", "RODID_INSTRUCTION_NEW", 8);
        row("ROdidEnums::SyncInstructions", "RODID_INSTRUCTION_CASE_CLASH_CONFLICT", 4096);
        row("ROdidEnums::SyncInstructions", "RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA", 16384);
        // Where enumerators are numbered by position, a new one between 1030 and 1035 would move
        // the later values, and the rows from 1035 on would fail.
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_ERROR", 1024);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_UNSUCCESSFUL", 1025);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_PERMISSION_DENIED", 1030);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_STORAGE_UNAVAILABLE", 1035);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_ABORTED", 1040);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME", 1045);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_INDIVIDUAL_TOO_DEEP", 1050);
        row("ROdidEnums::rodid_status_codes_e", "RODID_STATUS_INDIVIDUAL_CANNOT_ENCODE", 1052);
    }

    void enumValuesAreStable()
    {
        QFETCH(QByteArray, enumName);
        QFETCH(QByteArray, key);
        QFETCH(int, value);

        const QMetaEnum e = metaEnumByName(enumName);
        QVERIFY2(e.isValid(), enumName.constData());
        bool ok = false;
        // keyToValue returns -1 for an unknown key, which no row expects, so a renamed enumerator
        // fails here as well as a renumbered one.
        QCOMPARE(e.keyToValue(key.constData(), &ok), value);
        QVERIFY(ok);
    }

    void enumsTravelInVariantsAndStreams()
    {
        // A QVariant streams a custom type together with its name and finds the type by that name
        // when reading, so a changed name would make stored data unreadable.
        QCOMPARE(QByteArray(QMetaType::fromType<PinState>().name()), QByteArray("Quarn::PinState"));
        QCOMPARE(QByteArray(QMetaType::fromType<ROdidEnums::ItemType>().name()), QByteArray("ROdidEnums::ItemType"));

        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out << PinState::Excluded;
            // Checked before the variants are written, so the four bytes belong to the bare enum
            // alone.
            QCOMPARE(bytes.size(), 4);
            out << QVariant::fromValue(PinState::OnlineOnly) << QVariant::fromValue(ROdidEnums::ItemTypeDirectory);
        }
        QDataStream in(bytes);
        PinState raw = PinState::Inherited;
        QVariant pin, type;
        in >> raw >> pin >> type;
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(raw, PinState::Excluded);
        QCOMPARE(pin.value<PinState>(), PinState::OnlineOnly);
        QCOMPARE(type.value<ROdidEnums::ItemType>(), ROdidEnums::ItemTypeDirectory);
    }

    void syncFileStatusWord_data()
    {
        // An int column lets the table include 6, a number without a tag; the test casts it back
        // to the enum.
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<QString>("word");

        QTest::newRow("none") << int(SyncFileStatus::TagNone) << false << QStringLiteral("NOP");
        // Sharing appends +SWM in the other shared rows, but TagNone stays NOP.
        QTest::newRow("none shared") << int(SyncFileStatus::TagNone) << true << QStringLiteral("NOP");
        QTest::newRow("syncing") << int(SyncFileStatus::TagSyncing) << false << QStringLiteral("SYNC");
        QTest::newRow("syncing shared") << int(SyncFileStatus::TagSyncing) << true << QStringLiteral("SYNC+SWM");
        QTest::newRow("warning") << int(SyncFileStatus::TagWarning) << false << QStringLiteral("IGNORE");
        QTest::newRow("up to date") << int(SyncFileStatus::TagUpToDate) << false << QStringLiteral("OK");
        QTest::newRow("up to date shared") << int(SyncFileStatus::TagUpToDate) << true << QStringLiteral("OK+SWM");
        QTest::newRow("error") << int(SyncFileStatus::TagError) << false << QStringLiteral("ERROR");
        QTest::newRow("excluded shared") << int(SyncFileStatus::TagExcluded) << true << QStringLiteral("IGNORE+SWM");
        QTest::newRow("unknown tag") << 6 << false << QString();
        QTest::newRow("unknown tag shared") << 6 << true << QStringLiteral("+SWM");
    }

    void syncFileStatusWord()
    {
        QFETCH(int, tag);
        QFETCH(bool, shared);
        QFETCH(QString, word);

        SyncFileStatus status;
        status.set(static_cast<SyncFileStatus::SyncFileStatusTag>(tag));
        status.setShared(shared);
        QCOMPARE(status.toSocketAPIString(), word);
    }

    void syncFileStatusValue()
    {
        const SyncFileStatus fresh;
        QCOMPARE(fresh.tag(), SyncFileStatus::TagNone);
        QVERIFY(!fresh.shared());

        SyncFileStatus a(SyncFileStatus::TagUpToDate);
        SyncFileStatus b(SyncFileStatus::TagUpToDate);
        QVERIFY(a == b);
        b.setShared(true);
        QVERIFY(a != b);
        a = b;
        QVERIFY(a == b);

        QCOMPARE(QByteArray(QMetaType::fromType<SyncFileStatus>().name()), QByteArray("Quarn::SyncFileStatus"));
        const QVariant carried = QVariant::fromValue(b);
        QCOMPARE(carried.value<SyncFileStatus>(), b);
    }

    void casePreservingFromEnvironment_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("expected");

        // Linux file systems tell names apart by case, so the default is off.
        QTest::newRow("unset") << false << QString() << QByteArray("0");
        // Set but empty counts like unset. In the rows below a number other than zero, -1
        // included, switches the flag on, while text that is no number leaves it off.
        QTest::newRow("empty") << true << QString() << QByteArray("0");
        QTest::newRow("zero") << true << QStringLiteral("0") << QByteArray("0");
        QTest::newRow("not a number") << true << QStringLiteral("abc") << QByteArray("0");
        QTest::newRow("one") << true << QStringLiteral("1") << QByteArray("1");
        QTest::newRow("two") << true << QStringLiteral("2") << QByteArray("1");
        QTest::newRow("minus one") << true << QStringLiteral("-1") << QByteArray("1");
    }

    void casePreservingFromEnvironment()
    {
        QFETCH(bool, set);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);

        // The flag is read once at load time, so each value needs a fresh process.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString name = QStringLiteral("CORVEL_TEST_CASE_PRESERVING");
        // The child starts from a copy of this process's environment, so the unset case has to
        // remove a variable that may already be there.
        if (set)
            env.insert(name, value);
        else
            env.remove(name);

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(printCasePreservingArg) });
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        // Compares the raw output, so the child must print the single digit without a line break
        // or anything else.
        QCOMPARE(child.readAllStandardOutput(), expected);
    }
};

int main(int argc, char *argv[])
{
    // Handled before qExec, which would reject the argument as an unknown option. Returning here
    // also keeps the child from running the tests and starting children of its own.
    if (argc == 2 && std::strcmp(argv[1], printCasePreservingArg) == 0) {
        std::fputs(Utility::fsCasePreserving() ? "1" : "0", stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestTypes test;
    return QTest::qExec(&test, argc, argv);
}

#include "testtypes.moc"
