// Activity rows without a server: the parser over a table of server objects (good, odd and hostile), the display
// values the tray previews are made of, equality and order, and the sort order of the views.
#include "activity.h"
#include "activitylistmodel.h"
#include "sortedactivitylistmodel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
// Port 8443 is not the https default, so it stays visible in every link resolved against this URL.
// The table relies on that to show which part of a link came from the server: a bare path such as
// /own gains scheme, host and port, and a link with a host but no port gains 8443 alone.
const QUrl serverUrl(QStringLiteral("https://cloud.example.org:8443/"));

// Makes a new account on each call. The DAV user "alice" is what the two rows on own file activity
// compare with, and the letter case counts. fromJson() calls this a second time for the display
// name, so two accounts made here must be alike.
AccountPtr testAccount()
{
    auto account = Account::create();
    account->setUrl(serverUrl);
    account->setDavUser(QStringLiteral("alice"));
    return account;
}

// JSON written with single quotes, so that fixtures read without escapes.
QByteArray js(const char *text)
{
    // Every single quote becomes a double one, so a fixture cannot hold an apostrophe in its text:
    // it would end the JSON string early.
    return QByteArray(text).replace('\'', '"');
}

// Text that is not JSON gives a null document and from it an empty object, which would be parsed
// like an answer without members. The caller has to check the JSON first, as fromJson() does.
Activity parse(const QByteArray &json)
{
    return Activity::fromJson(QJsonDocument::fromJson(json).object(), testAccount());
}

// The members a table row may name, as plain values.
QVariantMap summary(const Activity &activity)
{
    QStringList previewSources;
    QStringList previewIconFlags;
    // Sources and kinds are two lists with a common index. The row with three previews therefore
    // expects "icon", "icon", "own" next to its three sources.
    for (const auto &preview : activity.previews) {
        previewSources << preview.source;
        previewIconFlags << (preview.isMimeTypeIcon ? QStringLiteral("icon") : QStringLiteral("own"));
    }
    QStringList links;
    for (const auto &link : activity.links) {
        // A link becomes label:verb:link. One with nothing set comes out as "::", which is how the
        // table sees an action that was no object.
        links << link.label + QLatin1Char(':') + QString::fromUtf8(link.verb) + QLatin1Char(':') + link.link;
    }
    QStringList parameters;
    // The list follows the iteration order of the map, so a row has to name the keys in that
    // order: "file" before "user", although the first fixture writes the user first. A parameter
    // without a path ends in a slash, as in user=user/Guest/.
    for (auto it = activity.subjectRichParameters.begin(); it != activity.subjectRichParameters.end(); ++it) {
        const auto p = it.value().value<Activity::RichSubjectParameter>();
        parameters << it.key() + QLatin1Char('=') + p.type + QLatin1Char('/') + p.name + QLatin1Char('/') + p.path;
    }
    // These keys are the vocabulary of fromJson_data(). A row that names another key fails with
    // that key as its message, so a new member to be checked needs an entry here first.
    return {
        { QStringLiteral("id"), activity.id },
        { QStringLiteral("objectId"), activity.objectId },
        { QStringLiteral("subject"), activity.subject },
        { QStringLiteral("richSubject"), activity.richSubject },
        { QStringLiteral("rendered"), activity.renderedSubject },
        { QStringLiteral("parameters"), parameters },
        { QStringLiteral("link"), activity.link.toString() },
        { QStringLiteral("icon"), activity.icon },
        { QStringLiteral("multiple"), activity.hasMultipleObjects },
        { QStringLiteral("own"), activity.isCurrentUserFileActivity },
        { QStringLiteral("previews"), previewSources },
        { QStringLiteral("previewKinds"), previewIconFlags },
        { QStringLiteral("links"), links },
        { QStringLiteral("dateValid"), activity.dateTime.isValid() },
    };
}

// The age counts back from one fixed noon, so an age of 60 means 11:59 and a larger age an older
// row, whatever day the test runs. Each verb becomes a link with the verb as its label too, so a
// link without a label has to be made by clearing it afterwards.
Activity row(Activity::Type type, const QString &name, const QList<QByteArray> &verbs = {}, int ageSeconds = 0)
{
    Activity activity;
    activity.type = type;
    activity.subject = name;
    activity.accountName = QStringLiteral("alice@cloud");
    activity.dateTime = QDateTime(QDate(2026, 1, 1), QTime(12, 0)).addSecs(-ageSeconds);
    for (const auto &verb : verbs) {
        ActivityLink link;
        link.label = QString::fromUtf8(verb);
        link.verb = verb;
        activity.links << link;
    }
    return activity;
}

// A list model of activities for the proxy: one row per activity, read through the "activity" role.
QStandardItemModel *sourceOf(const ActivityList &activities, QObject *parent)
{
    // The parent owns the model, so the caller must not delete it and must keep the parent alive
    // as long as a proxy reads from it.
    auto *model = new QStandardItemModel(parent);
    for (const auto &activity : activities) {
        auto *item = new QStandardItem(activity.subject);
        // The whole activity travels under this role. The item's text is just the subject and
        // would give the proxy nothing to sort by.
        item->setData(QVariant::fromValue(activity), ActivityListModel::ActivityRole);
        model->appendRow(item);
    }
    return model;
}
} // namespace

// Qt Test runs each private slot as a test, and a slot with a _data partner once per row of its
// table. The helpers above feed them: parse() and summary() turn JSON into a map the table can
// name parts of, row() builds activities by hand, sourceOf() wraps them for the proxy. Fixtures
// are local to each test, so the tests do not depend on their order, apart from the type
// registration at the start.
class TestActivity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test. Later slots carry activities, lists of them
    // and rich parameters in variants and table columns.
    void initTestCase() { registerActivityMetaTypes(); }

    // A row names just the members it is about, and fromJson() compares no others. A wrong value
    // in a member left out goes unnoticed, so a row for a new rule has to list each member the
    // rule touches.
    void fromJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("rich subject with two parameters")
            << js("{'activity_id': 7, 'subject_rich': ['{user} changed {file}', { "
                   "'user': {'type': 'user', 'id': 'guest', 'name': 'Guest'}, "
                   "'file': {'type': 'file', 'id': '12', 'name': 'report.txt', 'path': 'Docs/report.txt'}}]}")
            << QVariantMap{ { u"id"_s, 7 }, { u"rendered"_s, u"Guest changed report.txt"_s },
                   { u"parameters"_s, QStringList{ u"file=file/report.txt/Docs/report.txt"_s, u"user=user/Guest/"_s } } };
        // The placeholder is replaced by nothing, but the blank before it stays, hence the
        // trailing space in the expected text.
        QTest::newRow("placeholder without parameter disappears")
            << js("{'subject_rich': ['{user} shared {gone}', {'user': {'type': 'user', 'name': 'Guest'}}]}")
            << QVariantMap{ { u"rendered"_s, u"Guest shared "_s } };
        // A name that starts with a digit leaves the braces as plain text. After the first letter,
        // digits, hyphen, dot and underscore are accepted.
        QTest::newRow("{9x} is no placeholder, {file-1.a_b} is one")
            << js("{'subject_rich': ['{9x} and {file-1.a_b}', {'file-1.a_b': {'name': 'N'}}]}")
            << QVariantMap{ { u"rendered"_s, QStringLiteral("{9x} and N") } };
        // Text and parameters belong together: with the text alone, nothing of the rich subject is
        // taken and the plain subject is what remains.
        QTest::newRow("rich subject of one element is ignored")
            << js("{'subject': 'plain', 'subject_rich': ['{user} did it']}")
            << QVariantMap{ { u"subject"_s, u"plain"_s }, { u"richSubject"_s, u""_s }, { u"rendered"_s, u""_s },
                   { u"parameters"_s, QStringList() } };
        // Here the array has its two elements, so the text is kept. The string in place of the
        // parameters counts as no parameters, and {ab} vanishes, leaving " x".
        QTest::newRow("rich parameters that are not an object")
            << js("{'subject_rich': ['{ab} x', 'nope']}")
            << QVariantMap{ { u"richSubject"_s, QStringLiteral("{ab} x") }, { u"rendered"_s, u" x"_s }, { u"parameters"_s, QStringList() } };
        QTest::newRow("server path keeps its query and gets the server")
            << js("{'link': '/index.php/apps/files/?dir=/Docs&fileid=3'}")
            << QVariantMap{ { u"link"_s, u"https://cloud.example.org:8443/index.php/apps/files/?dir=/Docs&fileid=3"_s } };
        // Only the missing part is filled in. The http scheme and the foreign host stay as sent,
        // and 8443 comes from the account's URL.
        QTest::newRow("link with its own host keeps it, takes the server's port")
            << js("{'link': 'http://other.example.com/x'}")
            << QVariantMap{ { u"link"_s, u"http://other.example.com:8443/x"_s } };
        QTest::newRow("link with host and port keeps both")
            << js("{'link': 'https://other.example.com:9000/x'}")
            << QVariantMap{ { u"link"_s, u"https://other.example.com:9000/x"_s } };
        // This row and the next two expect an empty link for schemes other than http and https.
        // The rest of the activity is still parsed, so a dropped link does not cost the row.
        QTest::newRow("javascript link dropped")
            << js("{'link': 'javascript:alert(1)'}") << QVariantMap{ { u"link"_s, u""_s } };
        QTest::newRow("mailto link dropped") << js("{'link': 'mailto:a@b.c'}") << QVariantMap{ { u"link"_s, u""_s } };
        QTest::newRow("file link dropped") << js("{'link': 'file:///etc/passwd'}") << QVariantMap{ { u"link"_s, u""_s } };
        QTest::newRow("empty link") << js("{'link': ''}") << QVariantMap{ { u"link"_s, u""_s } };
        // The fixture writes b before a, yet the link of a is expected: the order of the keys
        // decides, not the order in the text.
        QTest::newRow("calendar takes the first parameter's link")
            << js("{'object_type': 'calendar', 'subject_rich': ['{a} {b}', { "
                   "'b': {'name': 'B', 'link': '/b'}, 'a': {'name': 'A', 'link': '/a'}}]}")
            << QVariantMap{ { u"link"_s, u"https://cloud.example.org:8443/a"_s },
                   // one letter after the brace is no placeholder
                   { u"rendered"_s, QStringLiteral("{a} {b}") } };
        QTest::newRow("calendar keeps its own link")
            << js("{'object_type': 'calendar', 'link': '/own', 'subject_rich': ['{a}', {'a': {'name': 'A', 'link': '/a'}}]}")
            << QVariantMap{ { u"link"_s, u"https://cloud.example.org:8443/own"_s } };
        // Each member of the wrong type falls back to its empty value instead of being converted:
        // the string "12" gives id 0, not 12. The array under "objects" has two elements and still
        // does not count as several objects, since an object is expected there.
        QTest::newRow("wrong types read as empty")
            << js("{'activity_id': '12', 'object_id': 'x', 'subject': 5, 'objects': [1, 2], 'previews': 'x', "
                   "'actions': {'a': 1}, 'datetime': 'yesterday', 'link': 3}")
            << QVariantMap{ { u"id"_s, 0 }, { u"objectId"_s, 0 }, { u"subject"_s, u""_s }, { u"multiple"_s, false },
                   { u"previews"_s, QStringList() }, { u"links"_s, QStringList() }, { u"dateValid"_s, false }, { u"link"_s, u""_s } };
        QTest::newRow("one object is not many")
            << js("{'objects': {'1': 'a'}}") << QVariantMap{ { u"multiple"_s, false } };
        QTest::newRow("two objects are many")
            << js("{'objects': {'1': 'a', '2': 'b'}}") << QVariantMap{ { u"multiple"_s, true } };
        QTest::newRow("own file activity")
            << js("{'object_type': 'files', 'user': 'alice'}") << QVariantMap{ { u"own"_s, true } };
        // The counterpart of the row before: "Alice" against the DAV user "alice" must not match.
        QTest::newRow("user in another letter case is somebody else")
            << js("{'object_type': 'files', 'user': 'Alice'}") << QVariantMap{ { u"own"_s, false } };
        // For the first two the source in the answer is ignored and a file type icon on the
        // account's server is named instead: text/plain shortens to text.svg, application/pdf
        // turns its slash into a hyphen. The third is marked as no type icon and keeps its own
        // source. The activity's icon is rewritten because there are previews; the next row shows
        // the same icon without them.
        QTest::newRow("previews by MIME type, icon rewritten")
            << js("{'icon': 'https://x/add-color.svg', 'previews': [ "
                   "{'mimeType': 'text/plain', 'source': 'https://evil/t.png'}, "
                   "{'mimeType': 'application/pdf', 'source': 'https://evil/p.png'}, "
                   "{'mimeType': 'image/png', 'source': 'https://cloud/thumb.png', 'isMimeTypeIcon': false}]}")
            << QVariantMap{ { u"icon"_s, u"image://svgimage-custom-color/add.svg"_s },
                   { u"previews"_s,
                       QStringList{ u"https://cloud.example.org:8443/index.php/apps/theming/img/core/filetypes/text.svg"_s,
                           u"https://cloud.example.org:8443/index.php/apps/theming/img/core/filetypes/application-pdf.svg"_s,
                           u"https://cloud/thumb.png"_s } },
                   { u"previewKinds"_s, QStringList{ u"icon"_s, u"icon"_s, u"own"_s } } };
        QTest::newRow("icon kept without previews")
            << js("{'icon': 'https://x/add-color.svg', 'previews': []}")
            << QVariantMap{ { u"icon"_s, u"https://x/add-color.svg"_s } };
        // The string at the end still yields an empty link instead of being skipped, so the
        // position of a link equals the position of its action in the server's array.
        QTest::newRow("actions in order, label percent-decoded")
            << js("{'actions': [{'label': 'Accept%20now', 'link': '/accept', 'type': 'POST', 'primary': true}, "
                   "{'label': 'Decline', 'link': 'https://other/x', 'type': 'DELETE'}, 'junk']}")
            << QVariantMap{ { u"links"_s, QStringList{ u"Accept now:POST:/accept"_s, u"Decline:DELETE:https://other/x"_s, u"::"_s } } };
    }

    void fromJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariantMap, expected);
        QVERIFY2(!QJsonDocument::fromJson(json).isNull(), "fixture is not JSON");
        const auto activity = parse(json);
        QCOMPARE(activity.type, Activity::ActivityType);
        QCOMPARE(activity.accountName, testAccount()->displayName());
        const auto actual = summary(activity);
        // Runs over the expected members, not the actual ones, which is what allows a row to stay
        // silent about the rest.
        for (auto it = expected.begin(); it != expected.end(); ++it) {
            QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
            auto want = it.value();
            auto have = actual.value(it.key());
            // The table writes plain literals, so an id arrives as int while the member may be
            // wider. The expected value is converted in place to the actual one's type, and a
            // value that cannot be converted fails here rather than as a puzzling mismatch.
            if (want.typeId() != have.typeId()) {
                QVERIFY(want.convert(have.metaType()));
            }
            QCOMPARE(have, want);
        }
    }

    void equalityAndOrder()
    {
        auto a = row(Activity::NotificationType, QStringLiteral("a"));
        a.id = 4;
        // Subject, links and date all differ from the first activity. Type, id and account name
        // are the same, and that is enough for the two to be equal.
        auto b = row(Activity::NotificationType, QStringLiteral("entirely different"), { "POST" }, 3600);
        b.id = 4;
        QVERIFY(a == b);
        // The account name takes part with its letter case. It is put back two lines on, so that
        // the type is the single difference in the next check.
        b.accountName = QStringLiteral("Alice@cloud");
        QVERIFY(a != b);
        b.accountName = a.accountName;
        b.type = Activity::ActivityType;
        QVERIFY(a != b);

        const auto newer = row(Activity::ActivityType, QStringLiteral("n"), {}, 0);
        const auto older = row(Activity::ActivityType, QStringLiteral("o"), {}, 60);
        // Less means newer: the row of age 0 comes before the one of age 60, which puts the newest
        // first in an ascending sort.
        QVERIFY(newer < older);
        QVERIFY(!(older < newer));
        const auto same = row(Activity::ActivityType, QStringLiteral("s"), {}, 0);
        // Equal dates must be less in neither direction. Sorting algorithms need this to treat the
        // two as equivalent.
        QVERIFY(!(newer < same) && !(same < newer));
    }

    void systemIconName_data()
    {
        // Type and status go through the table as int and are cast back in systemIconName().
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("typeText");
        QTest::addColumn<QString>("objectType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("fetching") << int(Activity::DummyFetchingActivityType) << 0 << u""_s << u""_s << u"clock"_s;
        QTest::newRow("more") << int(Activity::DummyMoreActivitiesAvailableType) << 0 << u""_s << u""_s << u"clock"_s;
        QTest::newRow("notification") << int(Activity::NotificationType) << 0 << u""_s << u""_s << u"bell"_s;
        QTest::newRow("quota warning") << int(Activity::OpenSettingsNotificationType) << 0 << u""_s << u""_s << u"bell"_s;
        QTest::newRow("sync result") << int(Activity::SyncResultType) << 0 << u""_s << u""_s << u"exclamationmark.triangle"_s;
        QTest::newRow("renamed file") << int(Activity::SyncFileItemType) << int(SyncFileItem::Success)
                                      << u"file_renamed"_s << u""_s << u"pencil"_s;
        // Same type text as the row above, but the status is looked at first: a rename that ended
        // in a soft error shows the triangle, not the pencil.
        QTest::newRow("renamed file, soft error") << int(Activity::SyncFileItemType) << int(SyncFileItem::SoftError)
                                                  << u"file_renamed"_s << u""_s << u"exclamationmark.triangle"_s;
        QTest::newRow("ignored file") << int(Activity::SyncFileItemType) << int(SyncFileItem::FileIgnored)
                                      << u"file_changed"_s << u""_s << u"doc"_s;
        QTest::newRow("deleted file") << int(Activity::SyncFileItemType) << 0 << u"file_deleted"_s << u""_s << u"trash"_s;
        QTest::newRow("chat activity") << int(Activity::ActivityType) << 0 << u""_s << u"room"_s << u"message"_s;
        QTest::newRow("calendar activity") << int(Activity::ActivityType) << 0 << u""_s << u"calendar"_s << u"calendar"_s;
        // A server activity differs from a synced file here: its rename shows the plain document
        // instead of the pencil, while a deletion shows the trash in both.
        QTest::newRow("renamed server file") << int(Activity::ActivityType) << 0 << u"file_renamed"_s << u"files"_s << u"doc"_s;
        QTest::newRow("deleted server file") << int(Activity::ActivityType) << 0 << u"file_deleted"_s << u"files"_s << u"trash"_s;
    }

    void systemIconName()
    {
        QFETCH(int, type);
        QFETCH(int, status);
        QFETCH(QString, typeText);
        QFETCH(QString, objectType);
        QFETCH(QString, icon);
        Activity activity;
        activity.type = static_cast<Activity::Type>(type);
        activity.syncFileItemStatus = static_cast<SyncFileItem::Status>(status);
        activity.activityTypeText = typeText;
        activity.objectType = objectType;
        QCOMPARE(activity.systemIconName(), icon);
    }

    void buttonsAndPreviewActions()
    {
        auto activity = row(Activity::NotificationType, QStringLiteral("n"), { "GET", "POST", "PUT", "GET", "GET", "GET" });
        QList<int> indexes;
        // The first of a pair is the link's position in activity.links, not its position among the
        // buttons. An action is triggered by that index, so it must survive the skipping of other
        // links.
        for (const auto &pair : activity.actionButtonLinks(3)) {
            indexes << pair.first;
        }
        // Six links and an argument of 3 give four pairs, so the argument is not simply the size
        // of the result.
        QCOMPARE(indexes, (QList<int>{ 0, 1, 2, 3 }));

        activity = row(Activity::NotificationType, QStringLiteral("n"), { "DELETE", "WEB", "REPLY" });
        activity.links[1].label.clear();
        indexes.clear();
        for (const auto &pair : activity.actionButtonLinks(-1)) {
            indexes << pair.first;
        }
        // DELETE skipped, the unlabelled WEB skipped, REPLY kept with its own index
        QCOMPARE(indexes, QList<int>{ 2 });
        activity.objectType = QStringLiteral("remote_share");
        // For this object type the DELETE link is offered as a button too, so the first pair now
        // has index 0 instead of 2.
        QCOMPARE(activity.actionButtonLinks(-1).first().first, 0);

        activity = row(Activity::NotificationType, QStringLiteral("n"), { "WEB" });
        activity.objectType = QStringLiteral("chat");
        QVERIFY(activity.actionButtonLinks(-1).isEmpty());

        activity = row(Activity::NotificationType, QStringLiteral("n"), { "REPLY" });
        activity.links[0].label = QStringLiteral("Reply");
        const auto actions = activity.previewActions();
        // The one link has the verb REPLY, yet there are two entries: opening the activities comes
        // first, and a dismissal is added that belongs to no link, hence its index of -1.
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0].toMap().value(QStringLiteral("actionType")).toString(), QStringLiteral("openActivities"));
        QCOMPARE(actions[1].toMap(), makeActionEntry(QStringLiteral("Dismiss"), QStringLiteral("dismiss"), -1, "DELETE"));
        // An empty verb leaves the key out altogether instead of storing an empty value, so a
        // reader can test for its presence.
        QVERIFY(!makeActionEntry(QStringLiteral("x"), QStringLiteral("trigger"), 0, {}).contains(QStringLiteral("verb")));

        // The activity could be dismissed a moment ago; the conflict status alone forbids it. The
        // line after next shows the other refusal, a notification without any link.
        activity.syncFileItemStatus = SyncFileItem::Conflict;
        QVERIFY(!activity.canDismiss());
        QVERIFY(!row(Activity::NotificationType, QStringLiteral("n")).canDismiss());
    }

    void titles()
    {
        Activity::RichSubjectParameter file{ QStringLiteral("file"), QStringLiteral("12"), QStringLiteral("report.txt"),
            QStringLiteral("Docs/report.txt"), {} };
        Activity::RichSubjectParameter user{ QStringLiteral("user"), QStringLiteral("guest"), QStringLiteral("Guest"), {}, {} };
        Activity activity;
        activity.type = Activity::ActivityType;
        activity.richSubject = QStringLiteral("{user} changed {file}");
        activity.subjectRichParameters = { { QStringLiteral("file"), QVariant::fromValue(file) },
            { QStringLiteral("user"), QVariant::fromValue(user) } };
        QCOMPARE(activity.mainRichParameter(),
            (Activity::RichParameterEntry{ QStringLiteral("file"), QStringLiteral("file"), QStringLiteral("report.txt") }));
        // Leaving out {file} would leave "Guest changed " with a blank at its end; the expected
        // text has it trimmed. The next check puts the two halves together: the main parameter is
        // the title and the rest of the sentence the subtitle.
        QCOMPARE(activity.richSubjectWithout(QStringLiteral("file")), QStringLiteral("Guest changed"));
        QCOMPARE(activity.previewTitleAndSubtitle(), qMakePair(QStringLiteral("report.txt"), QStringLiteral("Guest changed")));

        // "file" wins over "files" whatever the key order; only users give no main parameter
        Activity::RichSubjectParameter files{ QStringLiteral("files"), {}, QStringLiteral("a.txt"), {}, {} };
        activity.subjectRichParameters = { { QStringLiteral("a"), QVariant::fromValue(files) },
            { QStringLiteral("b"), QVariant::fromValue(file) } };
        QCOMPARE(activity.mainRichParameter().key, QStringLiteral("b"));
        activity.subjectRichParameters = { { QStringLiteral("user"), QVariant::fromValue(user) } };
        QCOMPARE(activity.mainRichParameter(), Activity::RichParameterEntry());

        // Without rich parameters or previews, subject and message serve as title and subtitle
        // unchanged.
        Activity plain;
        plain.type = Activity::SyncFileItemType;
        plain.subject = QStringLiteral("Synced");
        plain.message = QStringLiteral("details");
        QCOMPARE(plain.previewTitleAndSubtitle(), qMakePair(QStringLiteral("Synced"), QStringLiteral("details")));

        Activity withPreview;
        withPreview.type = Activity::ActivityType;
        withPreview.subject = QStringLiteral("x.png");
        withPreview.message = QStringLiteral("m");
        withPreview.previews << PreviewData{ {}, {}, {}, 0, {}, false, QStringLiteral("Docs/x.png") };
        // the subtitle would repeat the title, so the message stands in
        QCOMPARE(withPreview.previewTitleAndSubtitle(), qMakePair(QStringLiteral("x.png"), QStringLiteral("m")));

        QCOMPARE(collapseWhitespace(QStringLiteral("  a \n\t b  ")), QStringLiteral("a b"));
        // The text after the last slash, trimmed. Where that would be empty, as for "dir/", the
        // whole text comes back so that a title does not go blank; only blank input gives an empty
        // name.
        QCOMPARE(fileNameOf(QStringLiteral(" a/b.txt ")), QStringLiteral("b.txt"));
        QCOMPARE(fileNameOf(QStringLiteral("dir/")), QStringLiteral("dir/"));
        QCOMPARE(fileNameOf(QStringLiteral(".")), QStringLiteral("."));
        QCOMPARE(fileNameOf(QStringLiteral("  ")), QString());
    }

    void sortOrder_data()
    {
        QTest::addColumn<ActivityList>("input");
        QTest::addColumn<QStringList>("order");

        // Takes the activity by value and returns the changed copy, so it can wrap a row() call
        // right inside a list.
        const auto withStatus = [](Activity a, SyncResult::Status run, SyncFileItem::Status item) {
            a.syncResultStatus = run;
            a.syncFileItemStatus = item;
            return a;
        };
        // Ten minutes older than the other rows it meets, so it can reach its place by its kind
        // alone and not by its date.
        auto security = row(Activity::ActivityType, QStringLiteral("security"), {}, 600);
        security.activityTypeText = QStringLiteral("security");

        // The POST row also carries a DELETE and is 100 seconds older. Having a POST is what lifts
        // it, whatever else is there and however old it is.
        QTest::newRow("POST before DELETE only")
            << ActivityList{ row(Activity::NotificationType, QStringLiteral("delete"), { "DELETE" }),
                   row(Activity::NotificationType, QStringLiteral("post"), { "POST", "DELETE" }, 100) }
            << QStringList{ u"post"_s, u"delete"_s };
        QTest::newRow("chat before dismiss-only")
            << ActivityList{ row(Activity::NotificationType, QStringLiteral("dismiss"), { "DELETE" }),
                   row(Activity::NotificationType, QStringLiteral("chat"), { "REPLY" }, 100) }
            << QStringList{ u"chat"_s, u"dismiss"_s };
        QTest::newRow("security first regardless of date")
            << ActivityList{ row(Activity::ActivityType, QStringLiteral("plain")), security }
            << QStringList{ u"security"_s, u"plain"_s };
        // The failed run is fifteen minutes older and still leads. The successful file has the
        // date of the note and stays behind it, so a success gains no place among the problems.
        QTest::newRow("failed run before plain notification, success is no problem")
            << ActivityList{ row(Activity::NotificationType, QStringLiteral("note")),
                   withStatus(row(Activity::SyncFileItemType, QStringLiteral("ok"), {}, 0), SyncResult::Undefined,
                       SyncFileItem::Success),
                   withStatus(row(Activity::SyncResultType, QStringLiteral("error"), {}, 900), SyncResult::Error,
                       SyncFileItem::NoStatus) }
            << QStringList{ u"error"_s, u"note"_s, u"ok"_s };
        QTest::newRow("newest first, equal dates keep source order")
            << ActivityList{ row(Activity::ActivityType, QStringLiteral("old"), {}, 60),
                   row(Activity::ActivityType, QStringLiteral("new1")), row(Activity::ActivityType, QStringLiteral("new2")) }
            << QStringList{ u"new1"_s, u"new2"_s, u"old"_s };
        // In the source "more" stands first and "fetching" near the end; the expected order turns
        // that round. Between them the groups follow one another: POST, security, plain.
        QTest::newRow("placeholders open and close the list")
            << ActivityList{ row(Activity::DummyMoreActivitiesAvailableType, QStringLiteral("more")),
                   row(Activity::NotificationType, QStringLiteral("post"), { "POST" }),
                   row(Activity::ActivityType, QStringLiteral("plain")),
                   row(Activity::DummyFetchingActivityType, QStringLiteral("fetching")), security }
            << QStringList{ u"fetching"_s, u"post"_s, u"security"_s, u"plain"_s, u"more"_s };
    }

    void sortOrder()
    {
        QFETCH(ActivityList, input);
        QFETCH(QStringList, order);
        // Declared before the proxy and therefore destroyed after it, so the source model, a child
        // of this object, outlives the proxy that reads it.
        QObject owner;
        auto *source = sourceOf(input, &owner);
        SortedActivityListModel sorted;
        // Attached before the source is set, so that the proxy's change of model is checked as
        // well.
        QAbstractItemModelTester tester(&sorted, QAbstractItemModelTester::FailureReportingMode::QtTest);
        sorted.setSourceModel(source);
        QStringList actual;
        for (int i = 0; i < sorted.rowCount(); ++i) {
            actual << sorted.index(i, 0).data(ActivityListModel::ActivityRole).value<Activity>().subject;
        }
        QCOMPARE(actual, order);
    }

    // Every pair of a mixed set, placeholders included: never less both ways, never less than itself.
    void sortIsStrictWeakOrder()
    {
        auto security = row(Activity::ActivityType, QStringLiteral("security"));
        security.activityTypeText = QStringLiteral("security");
        auto failed = row(Activity::SyncFileItemType, QStringLiteral("failed"));
        failed.syncFileItemStatus = SyncFileItem::NormalError;
        auto run = row(Activity::SyncResultType, QStringLiteral("run"));
        run.syncResultStatus = SyncResult::Problem;
        // One row or more of each group, all with the same date because no age is given. The date
        // can then separate no pair, and the group ranks have to be consistent by themselves.
        const ActivityList all{ row(Activity::DummyFetchingActivityType, QStringLiteral("fetching")),
            row(Activity::DummyMoreActivitiesAvailableType, QStringLiteral("more")),
            row(Activity::NotificationType, QStringLiteral("post"), { "POST" }),
            row(Activity::NotificationType, QStringLiteral("reply"), { "REPLY" }),
            row(Activity::NotificationType, QStringLiteral("web"), { "WEB" }),
            row(Activity::NotificationType, QStringLiteral("delete"), { "DELETE" }), security, failed, run,
            row(Activity::ActivityType, QStringLiteral("plain")) };
        for (const auto &a : all) {
            // An order in which an element is less than itself breaks the contract of std::sort,
            // whose behaviour is then undefined.
            QVERIFY2(!SortedActivityListModel::activityLessThan(a, a), qPrintable(a.subject));
            for (const auto &b : all) {
                const auto both = SortedActivityListModel::activityLessThan(a, b)
                    && SortedActivityListModel::activityLessThan(b, a);
                QVERIFY2(!both, qPrintable(a.subject + QStringLiteral(" <> ") + b.subject));
            }
        }
        // and an unstable sort gets the same placeholder positions from any start
        auto shuffled = all;
        std::reverse(shuffled.begin(), shuffled.end());
        // std::sort does not keep equivalent elements in order, so just the two ends are compared:
        // the rows between them may tie.
        std::sort(shuffled.begin(), shuffled.end(), &SortedActivityListModel::activityLessThan);
        QCOMPARE(shuffled.first().subject, QStringLiteral("fetching"));
        QCOMPARE(shuffled.last().subject, QStringLiteral("more"));
    }
};

// Creates a core application without a GUI, so these tests cannot use what needs one, such as
// pixmaps. The include below is required because a class with Q_OBJECT is defined in a source
// file.
QTEST_GUILESS_MAIN(TestActivity)
#include "testactivity.moc"
