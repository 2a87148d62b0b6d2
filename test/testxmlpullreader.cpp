// The in-place XML reader of the listings: its tokens must be the tokens of Qt's own XML reader for every
// document both accept, and it must refuse what a listing never holds.

#include "xmlpullreader.h"
#include "xmltokentestutils.h"

#include <QTest>

using namespace Quarn;

// Two directions are covered: accepted documents are compared token by token with Qt's reader, and
// refused ones only have to end in an error. The last test drives the reader by hand, without the
// XmlTokens helpers.
class TestXmlPullReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testSameTokensAsQt_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("listing") << QByteArray(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
            "xmlns:kq=\"http://kq.brelmont.org/ns\">"
            "<d:response><d:href>/dav/a%20b.txt</d:href><d:propstat><d:prop><d:resourcetype/>"
            "<d:getetag>&quot;abc&quot;</d:getetag><kq:size>12</kq:size></d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>");
        // The inner x hides the outer one for x:b only, so x:c is in "urn:one" again. The empty
        // xmlns takes "plain" out of "DAV:".
        QTest::newRow("default namespace and redeclared prefix") << QByteArray(
            "<multistatus xmlns=\"DAV:\"><response><x:a xmlns:x=\"urn:one\"><x:b xmlns:x=\"urn:two\"/><x:c/></x:a>"
            "<plain xmlns=\"\"/></response></multistatus>");
        // The document's own declaration has to win, so d means "urn:other" here.
        QTest::newRow("extra prefix hidden by the document")
            << QByteArray("<d:multistatus xmlns:d=\"urn:other\"><d:href>x</d:href></d:multistatus>");
        // Passes only because d is known to the readers beforehand; the unknown prefix x in
        // testRefused_data() is an error.
        QTest::newRow("extra prefix without declaration")
            << QByteArray("<d:multistatus><d:href>y</d:href></d:multistatus>");
        // The references give A, B and a character beyond 16 bits. Inside CDATA "&amp;" stays as
        // written, and both "\r\n" and a lone "\r" are read as one line feed.
        QTest::newRow("references, CDATA, comments, line ends") << QByteArray(
            "<r>a&lt;b&gt;&amp;&apos;&#65;&#x42;&#x1F600;<!-- c --><![CDATA[<raw>&amp;]]>\r\nline\rend</r>");
        QTest::newRow("attributes with both quotes and entity in a namespace")
            << QByteArray("<r a='1' b = \"x&amp;y\" xmlns:p='urn:a&amp;b'><p:q/></r>");
        // In XML a raw line end or tab in an attribute value counts as a space, whereas the
        // reference &#10; stands for the line feed itself.
        QTest::newRow("line ends and tabs in a namespace become spaces")
            << QByteArray("<r xmlns:p=\"urn:a\r\nb\tc\nd&#10;e\"><p:q/></r>");
        QTest::newRow("non-ASCII names and texts")
            << QByteArray("<r xmlns:ü=\"urn:ü\"><ü:straße>Grüße 日本</ü:straße></r>");
        QTest::newRow("processing instruction and trailing comment") << QByteArray("<r><?pi data?></r><!-- end -->\n");
        QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF<r>t</r>");
        // The same three bytes as in the row above, but only at the very start of a document are
        // they a mark to skip; here they belong to the text.
        QTest::newRow("U+FEFF starting a text") << QByteArray("<r><a/>\xEF\xBB\xBFt</r>");
    }
    void testSameTokensAsQt()
    {
        QFETCH(QByteArray, xml);
        bool oursOk = false;
        bool qtOk = false;
        const auto ours = XmlTokens::ofPullReader(xml, XmlTokens::Texts::NotBlank, &oursOk);
        const auto theirs = XmlTokens::ofQtReader(xml, XmlTokens::Texts::NotBlank, &qtOk);
        // Checked first: if Qt refused the document, there would be no reference to compare with.
        QVERIFY(qtOk);
        QVERIFY(oursOk);
        QCOMPARE(ours, theirs);
    }

    // Documents that are not well-formed, and what a listing never needs: each ends the reading with an error.
    void testRefused_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("mismatched end tag") << QByteArray("<a><b></a></b>");
        QTest::newRow("unclosed element") << QByteArray("<a><b></b>");
        QTest::newRow("two document elements") << QByteArray("<a/><b/>");
        QTest::newRow("text after the document element") << QByteArray("<a/>x");
        QTest::newRow("text before the document element") << QByteArray("x<a/>");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("undeclared prefix") << QByteArray("<x:a/>");
        QTest::newRow("undeclared entity") << QByteArray("<a>&nbsp;</a>");
        // Without the closing semicolon this is no reference, even though the name is a known one.
        QTest::newRow("unterminated reference") << QByteArray("<a>&amp</a>");
        QTest::newRow("reference to a forbidden character") << QByteArray("<a>&#0;</a>");
        QTest::newRow("reference to a surrogate") << QByteArray("<a>&#xD800;</a>");
        QTest::newRow("doctype with an entity") << QByteArray("<!DOCTYPE a [<!ENTITY e \"boom\">]><a>&e;</a>");
        // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
        QTest::newRow("invalid UTF-8") << QByteArray("<a>\xC3\x28</a>");
        // Decoded carelessly, these two bytes would give "/" (0x2F), which has a one-byte form and
        // must use it.
        QTest::newRow("overlong UTF-8") << QByteArray("<a>\xC0\xAF</a>");
        // The three bytes would decode to U+D800, half of a surrogate pair and not a character.
        QTest::newRow("encoded surrogate") << QByteArray("<a>\xED\xA0\x80</a>");
        QTest::newRow("control character") << QByteArray("<a>\x01</a>");
        // The explicit length keeps the NUL and what follows. Without it the array would end after
        // "<a>x" and be refused for the unclosed element instead.
        QTest::newRow("NUL") << QByteArray("<a>x\0y</a>", 10);
        // The rest of the document is plain ASCII and well-formed, so only the declared encoding
        // can cause the refusal.
        QTest::newRow("other encoding") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>");
        QTest::newRow("declaration not at the start") << QByteArray("<a><?xml version=\"1.0\"?></a>");
        QTest::newRow("unterminated comment") << QByteArray("<a><!-- x</a>");
        QTest::newRow("unterminated CDATA") << QByteArray("<a><![CDATA[x</a>");
        QTest::newRow("attribute without value") << QByteArray("<a b></a>");
        QTest::newRow("attribute without space") << QByteArray("<a b='1'c='2'></a>");
        QTest::newRow("less-than in an attribute") << QByteArray("<a b='<'></a>");
        // A prefix cannot be undeclared this way, unlike the default namespace, whose empty form
        // is accepted above.
        QTest::newRow("empty prefix declaration") << QByteArray("<a xmlns:p=''/>");
        // Input that ends inside a tag must be an error, or a listing cut off in transfer could
        // pass for a shorter one.
        QTest::newRow("truncated start tag") << QByteArray("<a><b");
        QTest::newRow("truncated inside attributes") << QByteArray("<a x='1'");
    }
    void testRefused()
    {
        QFETCH(QByteArray, xml);
        // Starts as true, so the test passes only if the helper really reports the failure.
        bool ok = true;
        XmlTokens::ofPullReader(xml, XmlTokens::Texts::All, &ok);
        QVERIFY(!ok);
    }

    void testReadElementText()
    {
        // A named variable, so that the bytes outlive the reader that works on them in place.
        const QByteArray xml("<r><t>a&amp;<!--c-->b<![CDATA[c]]></t><u><v/></u></r>");
        XmlPullReader reader(xml);
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        // The reference is resolved, the comment is dropped and the CDATA is joined on, giving one
        // text.
        QCOMPARE(reader.readElementText(), QByteArray("a&bc"));
        // The reader stops on the end tag of "t" itself, so the next readNext() moves on to "u".
        QCOMPARE(reader.tokenType(), XmlPullReader::EndElement);
        QCOMPARE(reader.name(), "t");
        // a child element where text is expected
        QCOMPARE(reader.readNext(), XmlPullReader::StartElement);
        // "u" holds the element "v", which has no place in a text, so the call must fail rather
        // than skip it.
        reader.readElementText();
        QVERIFY(reader.hasError());
        // an error is final
        QCOMPARE(reader.readNext(), XmlPullReader::Invalid);
    }
};

// The reader works on bytes alone, so no display is needed.
QTEST_GUILESS_MAIN(TestXmlPullReader)
#include "testxmlpullreader.moc"
