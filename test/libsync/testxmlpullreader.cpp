// The in-place XML reader of the listings: its tokens must be the tokens of Qt's own XML reader for every
// document both accept, and it must refuse what a listing never holds.

#include "xmlpullreader.h"
#include "xmltokentestutils.h"

#include <QTest>

using namespace Quarn;

namespace {

// Documents that both readers must accept. The "xml" column has to be added before this is called.
// The rows serve the comparison with Qt's reader and the reading in pieces, so a new row is tested
// both ways.
void sameTokensRows()
{
    QTest::newRow("listing") << QByteArray(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
        "xmlns:kq=\"http://kq.brelmont.org/ns\">"
        "<d:response><d:href>/dav/a%20b.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
        "<d:getetag>&quot;abc&quot;</d:getetag><kq:size>12</kq:size></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
    // The nearest declaration counts: x:b is in urn:two, x:c after it is in urn:one again, and
    // xmlns="" puts plain into no namespace at all.
    QTest::newRow("default namespace and redeclared prefix") << QByteArray(
        "<multistatus xmlns=\"DAV:\"><response><x:a xmlns:x=\"urn:one\"><x:b xmlns:x=\"urn:two\"/><x:c/></x:a>"
        "<plain xmlns=\"\"/></response></multistatus>");
    QTest::newRow("extra prefix hidden by the document")
        << QByteArray("<d:multistatus xmlns:d=\"urn:other\"><d:href>x</d:href></d:multistatus>");
    // The prefix d is known even when the document does not declare it, whereas the undeclared x
    // among the refused rows is an error. In the row before, the document's own declaration of d
    // wins.
    QTest::newRow("extra prefix without declaration")
        << QByteArray("<d:multistatus><d:href>y</d:href></d:multistatus>");
    // Both "\r\n" and a lone "\r" become one "\n". Inside CDATA nothing is replaced, so "&amp;"
    // stays five characters there.
    QTest::newRow("references, CDATA, comments, line ends")
        << QByteArray("<r>a&lt;b&gt;&amp;&apos;&#65;&#x42;&#x1F600;<!-- c --><![CDATA[<raw>&amp;]]>\r\nline\rend</r>");
    QTest::newRow("attributes with both quotes and entity in a namespace")
        << QByteArray("<r a='1' b = \"x&amp;y\" xmlns:p='urn:a&amp;b'><p:q/></r>");
    // By the XML rules a line end or tab written in an attribute becomes a space, with "\r\n"
    // counting as one, but a line feed written as &#10; stays a line feed.
    QTest::newRow("line ends and tabs in a namespace become spaces")
        << QByteArray("<r xmlns:p=\"urn:a\r\nb\tc\nd&#10;e\"><p:q/></r>");
    QTest::newRow("non-ASCII names and texts")
        << QByteArray("<r xmlns:ü=\"urn:ü\"><ü:straße>Grüße 日本</ü:straße></r>");
    QTest::newRow("processing instruction and trailing comment") << QByteArray("<r><?pi data?></r><!-- end -->\n");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF<r>t</r>");
    // These three bytes are a byte order mark only at the start of a document; here they are a
    // character of the text and must be kept.
    QTest::newRow("U+FEFF starting a text") << QByteArray("<r><a/>\xEF\xBB\xBFt</r>");
    // the namespaces known from earlier elements must follow every declaration and its end
    QTest::newRow("prefix redeclared and restored")
        << QByteArray("<p:r xmlns:p=\"urn:1\"><p:a/><p:b xmlns:p=\"urn:2\"><p:c/><q:d xmlns:q=\"urn:3\"/></p:b><p:e/>"
                      "<p:f xmlns:p=\"urn:4\"/><p:g/></p:r>");
    // Six prefixes are used from the last declared to the first, and then again below an element
    // that changes the default namespace, so none may be lost or mixed up.
    QTest::newRow("more prefixes than are remembered") << QByteArray(
        "<a:r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\" xmlns:c=\"urn:c\" xmlns:d=\"urn:d\" xmlns:e=\"urn:e\" "
        "xmlns:f=\"urn:f\"><f:x/><e:x/><d:x/><c:x/><b:x/><a:x/><f:y/><x xmlns=\"urn:g\"><b:z/><y/></x><y/></a:r>");
    // names are foretold from the order they came in before; a foretold name must still be read exactly
    QTest::newRow("repeated names, one redeclaring its own prefix") << QByteArray(
        "<p:r xmlns:p=\"urn:1\"><p:a/><p:b/><p:a/><p:b/><p:a xmlns:p=\"urn:2\"><p:b/></p:a><p:b/><p:a/><p:b/>"
        "<p:a><p:c/></p:a><p:a/><p:c xmlns:p=\"urn:3\"/><p:a/><p:c/></p:r>");
    // Each of these names begins another one, as "ab" begins "abc", so comparing just the expected
    // length would accept the wrong name.
    QTest::newRow("repeated names that start alike")
        << QByteArray("<r><ab/><a/><ab/><a/><abc/><ab/><abc/><a>t</a><ab>u</ab><a/><ab/><abcd/><abc/><ab></ab></r>");
    QTest::newRow("default namespace redeclared below a prefixed element")
        << QByteArray("<r xmlns=\"urn:1\"><s/><t xmlns=\"urn:2\"><u/></t><v/></r>");
    // Names of 7, 8 and 9 bytes and longer ones lie around the borders of eight-byte blocks, some
    // with a tab, line feed or blanks before the closing bracket.
    QTest::newRow("long names with digits, dashes, dots and non-ASCII letters") << QByteArray(
        "<lists:multistatus-response.v2 xmlns:lists=\"urn:l\"><lists:a-b.c_d-e.f-g.h_i-0123456789/>"
        "<lists:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x></lists:\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9x>"
        "<lists:abcdefgh/><lists:abcdefghi\t/><lists:abcdefg\n></lists:abcdefg   "
        "></lists:multistatus-response.v2>");
    // The references come after 0, 7, 8 and 16 bytes of text, and the last text is 32 bytes
    // without any.
    QTest::newRow("references near the end of long texts") << QByteArray(
        "<r><a>0123456&amp;</a><b>01234567&amp;</b><c>&amp;0123456789abcdef</c><d>0123456789abcdef&lt;</d>"
        "<e>01234567&#x41;89abcdef01234567</e><f>0123456789abcdef0123456789abcdef</f></r>");
}

// Documents that must end in an error. Most break the XML rules, but some are well-formed, such as
// the document type with an entity and the declared ISO-8859-1 encoding.
void refusedRows()
{
    QTest::newRow("mismatched end tag") << QByteArray("<a><b></a></b>");
    QTest::newRow("unclosed element") << QByteArray("<a><b></b>");
    QTest::newRow("two document elements") << QByteArray("<a/><b/>");
    QTest::newRow("text after the document element") << QByteArray("<a/>x");
    QTest::newRow("text before the document element") << QByteArray("x<a/>");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("undeclared prefix") << QByteArray("<x:a/>");
    QTest::newRow("undeclared entity") << QByteArray("<a>&nbsp;</a>");
    QTest::newRow("unterminated reference") << QByteArray("<a>&amp</a>");
    QTest::newRow("reference to a forbidden character") << QByteArray("<a>&#0;</a>");
    QTest::newRow("reference to a surrogate") << QByteArray("<a>&#xD800;</a>");
    QTest::newRow("doctype with an entity") << QByteArray("<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>");
    QTest::newRow("invalid UTF-8") << QByteArray("<a>\xC3\x28</a>");
    // C0 AF is "/" spelled in two bytes where one is enough, which UTF-8 forbids; the next row
    // holds the three-byte form of U+D800.
    QTest::newRow("overlong UTF-8") << QByteArray("<a>\xC0\xAF</a>");
    QTest::newRow("encoded surrogate") << QByteArray("<a>\xED\xA0\x80</a>");
    QTest::newRow("control character") << QByteArray("<a>\x01</a>");
    // The length is given because the constructor would otherwise stop at the NUL. The document
    // would then be "<a>x", refused for its missing end tag, and the NUL would go untested.
    QTest::newRow("NUL") << QByteArray("<a>x\0y</a>", 10);
    QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
    QTest::newRow("declaration not at the start") << QByteArray("<a><?xml version=\"1.0\"?></a>");
    QTest::newRow("unterminated comment") << QByteArray("<a><!-- x</a>");
    QTest::newRow("unterminated CDATA") << QByteArray("<a><![CDATA[x</a>");
    QTest::newRow("attribute without value") << QByteArray("<a b></a>");
    QTest::newRow("attribute without space") << QByteArray("<a b='1'c='2'></a>");
    QTest::newRow("less-than in an attribute") << QByteArray("<a b='<'></a>");
    QTest::newRow("empty prefix declaration") << QByteArray("<a xmlns:p=''/>");
    QTest::newRow("truncated start tag") << QByteArray("<a><b");
    QTest::newRow("truncated inside attributes") << QByteArray("<a x='1'");
    QTest::newRow("two colons in a name") << QByteArray("<r xmlns:a=\"urn:a\"><a:b:c/></r>");
    QTest::newRow("empty local name") << QByteArray("<r xmlns:a=\"urn:a\"><a:/></r>");
    QTest::newRow("end tag longer than the open element") << QByteArray("<r><ab><a></ab></a></r>");
    // The two names agree in their first nine bytes, so a comparison that stops after one block of
    // eight would miss the difference.
    QTest::newRow("end tag shorter than the open element") << QByteArray("<r><abcdefghij></abcdefghi></r>");
    QTest::newRow("end tag of the parent") << QByteArray("<r><a></r>");
    // Both prefixes stand for the same namespace, yet an end tag must repeat the name as it was
    // written.
    QTest::newRow("end tag with another prefix")
        << QByteArray("<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\"><a:c></b:c></r>");
    QTest::newRow("end tag cut after its name") << QByteArray("<r><a></a");
    QTest::newRow("end tag with an attribute") << QByteArray("<r><a></a b='1'></r>");
    // The declaration on a ends with a, so its sibling can no longer use the prefix.
    QTest::newRow("prefix declared by a sibling only") << QByteArray("<r><a xmlns:p=\"urn:p\"/><p:b/></r>");
}

} // namespace

// The reader is checked in three ways: against Qt's reader, against itself when fed in pieces, and
// by direct calls of its methods.
class TestXmlPullReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testSameTokensAsQt_data()
    {
        QTest::addColumn<QByteArray>("xml");
        sameTokensRows();
    }

    // Names and texts of every length up to a few blocks of eight bytes, with a character that matters (a colon,
    // a dash, a non-ASCII letter, a reference, a line end) at every place: the same tokens as Qt's reader.
    void testSameTokensAsQtAtEveryPlace()
    {
        // Up to 20 bytes covers two full blocks of eight and part of a third.
        for (int length = 1; length <= 20; ++length) {
            for (int at = 0; at < length; ++at) {
                QByteArray name(length, 'n');
                QByteArray text(length, 't');
                QList<QByteArray> documents;
                for (const char *special : { "-", "9", "\xC3\xA9" }) {
                    if (at == 0 && special[0] != '\xC3') {
                        continue; // no name starts with a digit or a dash
                    }
                    auto withSpecial = name;
                    // One byte is replaced by the whole special text, so the name can grow: the
                    // two-byte letter turns a name of 20 bytes into 21.
                    withSpecial.replace(at, 1, special);
                    documents << "<r><" + withSpecial + ">x</" + withSpecial + "><" + withSpecial + "/></r>";
                }
                // A colon needs at least one character on each side. With length 5 and place 2 the
                // name is "nn:nn", and the prefix "nn" is declared on the parent.
                if (at > 0 && at < length - 1) {
                    auto prefixed = name;
                    prefixed[at] = ':';
                    documents << "<r xmlns:" + name.first(at) + "=\"urn:x\"><" + prefixed + ">x</" + prefixed + "></r>";
                }
                // A single "]" is ordinary text, but it is also how "]]>" starts, so it must not
                // stop the reader.
                for (const char *special : { "&amp;", "&#x20AC;", "\r\n", "\xC3\xA9", "]" }) {
                    auto withSpecial = text;
                    withSpecial.replace(at, 1, special);
                    documents << "<r><a>" + withSpecial + "</a><b>" + withSpecial + "<c/>" + text + "</b></r>";
                }
                for (const auto &xml : std::as_const(documents)) {
                    bool oursOk = false;
                    bool qtOk = false;
                    const auto ours = XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &oursOk);
                    const auto theirs = XmlTokens::ofQtReader(xml, XmlTokens::Texts::All, &qtOk);
                    // Qt's verdict is part of the check: a document that Qt refuses is a mistake
                    // in the test and would prove nothing about the reader.
                    QVERIFY2(qtOk && oursOk, xml.constData());
                    QVERIFY2(ours == theirs, xml.constData());
                }
            }
        }
    }
    void testSameTokensAsQt()
    {
        QFETCH(QByteArray, xml);
        bool oursOk = false;
        bool qtOk = false;
        const auto ours = XmlTokens::ofPullReader(xml, XmlTokens::Texts::NotBlank, &oursOk);
        const auto theirs = XmlTokens::ofQtReader(xml, XmlTokens::Texts::NotBlank, &qtOk);
        QVERIFY(qtOk);
        QVERIFY(oursOk);
        QCOMPARE(ours, theirs);
    }

    // Documents that are not well-formed, and what a listing never needs: each ends the reading with an error.
    void testRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        refusedRows();
    }

    void testRefused()
    {
        QFETCH(QByteArray, xml);
        // Starts as true, so the test passes only if the reading really reports the failure.
        bool ok = true;
        XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &ok);
        QVERIFY(!ok);
    }

    // Fed piece by piece, whatever the size of the pieces and wherever they end (inside a name, a reference, a
    // character of several bytes, a line end, a comment, a declaration), the reader reads what it reads of the
    // document given whole, and refuses what it refuses.
    void testPiecesReadAsWhole_data()
    {
        QTest::addColumn<QByteArray>("xml");
        sameTokensRows();
        refusedRows();
        QTest::newRow("declaration after a byte order mark")
            << QByteArray("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xF0\x9F\x98\x80</r>");
        // This row and the next need not say whether they are accepted, as the test only asks for
        // the same outcome in pieces as in one go.
        QTest::newRow("declaration after a blank") << QByteArray(" <?xml version=\"1.0\"?><r/>");
        QTest::newRow("character cut at the end") << QByteArray("<r>\xC3\xA9</r>\xC3");
    }

    void testPiecesReadAsWhole()
    {
        QFETCH(QByteArray, xml);
        bool wholeOk = false;
        const auto whole = XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &wholeOk);
        // 4096 is longer than any of the documents, so the last round feeds everything as one
        // piece but still by way of the piecewise path.
        for (const qsizetype pieceSize : { 1, 2, 3, 5, 8, 13, 4096 }) {
            // Starts as the opposite of the expected value, so a result that is never written
            // cannot pass.
            bool ok = !wholeOk;
            const auto pieces = XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &ok, pieceSize);
            QCOMPARE(ok, wholeOk);
            // For a refused document only the refusal is compared, not the tokens that were read
            // before the error.
            if (wholeOk) {
                QCOMPARE(pieces, whole);
            }
        }
    }

    // What was read goes once more comes: the reader holds the part of the document it has not read, and the names
    // declared on the way stay.
    void testPiecesReadAreDropped()
    {
        XmlPullReader reader;
        reader.addData("<p:r xmlns:p=\"urn:p\">");
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        // Running out of data is not an error as long as the end has not been announced; reading
        // goes on once more is added.
        QCOMPARE(reader.readNext(), XmlPullReader::Incomplete);
        for (int i = 0; i < 10000; ++i) {
            reader.addData("<p:a>text</p:a>");
            QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
            // The bytes that declared this prefix were read long ago, so its namespace must be
            // kept apart from the dropped input.
            QCOMPARE(reader.namespaceUri(), QByteArrayView("urn:p"));
            QCOMPARE(reader.readNext(), XmlPullReader::Characters);
            QCOMPARE(reader.text(), QByteArray("text"));
            QCOMPARE(reader.readNext(), XmlPullReader::EndElement);
            QCOMPARE(reader.readNext(), XmlPullReader::Incomplete);
            QVERIFY(reader.bytesAhead() == 0);
        }
        // The offset counts from the start of the document although read parts are gone: the start
        // tag has 21 bytes and each piece 15, together 150021.
        QCOMPARE(reader.offset(), qint64(21 + 10000 * 15));
        reader.addData("</p:r>");
        // Without this the reader could not tell the end of the document from a pause and would
        // report Incomplete after the last tag.
        reader.endOfData();
        QCOMPARE(reader.readNext(), XmlPullReader::EndElement);
        QCOMPARE(reader.namespaceUri(), QByteArrayView("urn:p"));
        QCOMPARE(reader.readNext(), XmlPullReader::EndDocument);
    }

    // Byte comparison in words: every length, a difference at every place.
    void testSameBytes()
    {
        // Up to 40 bytes is five words of eight, and the sizes between them leave every possible
        // remainder, including the empty array.
        for (int size = 0; size <= 40; ++size) {
            const QByteArray a(size, 'a');
            QVERIFY(XmlPullReader::sameBytes(a, QByteArray(size, 'a')));
            QVERIFY(!XmlPullReader::sameBytes(a, QByteArray(size + 1, 'a')));
            for (int at = 0; at < size; ++at) {
                auto b = a;
                b[at] = 'b';
                QVERIFY2(!XmlPullReader::sameBytes(a, b), qPrintable(QStringLiteral("%1 at %2").arg(size).arg(at)));
                // views into a longer text: the bytes after the view do not count
                const QByteArray longer = a + "xyz";
                QVERIFY(XmlPullReader::sameBytes(QByteArrayView(longer).first(size), a));
            }
        }
    }

    void testReadElementText()
    {
        const QByteArray xml("<r><t>a&amp;<!--c-->b<![CDATA[c]]></t><u><v/></u></r>");
        XmlPullReader reader(xml);
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        // The text, the reference and the CDATA section are joined into one, and the comment
        // between them is left out.
        QCOMPARE(reader.readElementText(), QByteArray("a&bc"));
        // The reader stops on the end tag of t, so the next readNext gives the start of u.
        QCOMPARE(reader.tokenType(), XmlPullReader::EndElement);
        QCOMPARE(reader.name(), "t");
        // a child element where text is expected
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        reader.readElementText();
        QVERIFY(reader.hasError());
        // an error is final
        QCOMPARE(reader.readNext(), XmlPullReader::Invalid);
    }
};

// No display is needed, and the reader takes its input from memory.
QTEST_GUILESS_MAIN(TestXmlPullReader)
#include "testxmlpullreader.moc"
