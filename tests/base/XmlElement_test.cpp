/*
 * Checks the XML element tree from outside: building and looking up nodes, parsing text and files,
 * and writing the one-line and the file form. Trees come from SetAttribute and AddElement or from
 * the parser, and the round-trip tests feed the output of both writers back to the parser and
 * compare the attributes, children and text. Small helpers turn maps, error texts, files and
 * directories into plain strings and vectors that can be compared. Each test builds its own
 * elements, and those that write files do so in a temporary directory of their own, so tests share
 * no changing state.
 */
#include "base/XmlElement.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace
{

// Expected at the start of both written forms: the root follows at once in the one-line form,
// after a line feed in the file form.
const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
const char ESC = '\x1b';

// Binary mode keeps the bytes exactly as written. A file that cannot be opened gives an empty
// string, so it shows up as a mismatch against the expected contents.
std::string ReadAll(const std::string &strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream os;
    os << in.rdbuf();
    return os.str();
}

// Replaces what the file held before. The stream is closed when the function returns, so the data
// is there for the next open.
void WriteAll(const std::string &strPath, const std::string &strData)
{
    std::ofstream out(strPath, std::ios::binary);
    out << strData;
}

// Gives the text of the clXXml that parsing throws. The fixed text at the end turns wrongly
// accepted input into a readable mismatch; exceptions of other types pass through and fail the
// test.
std::string ParseError(const std::string &strText)
{
    clXmlElement el;
    try
    {
        el.ParseString(clString(strText.c_str()));
    }
    catch (const clXXml &x)
    {
        return x.what();
    }
    return "(parsed)";
}

// Lists the keys of the child map, not the strName of the children; the two differ once a child is
// renamed after being added. Children with equal keys show up once each, and the order is that of
// the map, not that of adding.
std::vector<std::string> ChildNames(const clXmlElement &el)
{
    std::vector<std::string> v;
    for (const auto &entry : el.mapElements)
        v.push_back(entry.first.c_str());
    return v;
}

std::vector<std::string> AttrNames(const clXmlElement &el)
{
    std::vector<std::string> v;
    for (const auto &entry : el.mapAttributes)
        v.push_back(entry.first.c_str());
    return v;
}

// The order is whatever readdir delivers, so comparing with a fixed vector works because the
// callers expect exactly one entry. Hidden files are listed too, which lets a left-over temporary
// show up.
std::vector<std::string> DirEntries(const std::string &strDir)
{
    std::vector<std::string> v;
    DIR *pDir = opendir(strDir.c_str());
    for (dirent *p = readdir(pDir); p != nullptr; p = readdir(pDir))
    {
        if (std::strcmp(p->d_name, ".") != 0 && std::strcmp(p->d_name, "..") != 0)
            v.push_back(p->d_name);
    }
    closedir(pDir);
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree

TEST(XmlTree, LookupsFindFirstAddedAndFailWithExactTexts)
{
    clXmlElement root("root");
    const char *cpaTexts[] = {"one", "two", "three"};
    // Three children share one key; their texts tell which of them a lookup has found.
    for (const char *cpText : cpaTexts)
    {
        auto *pChild = new clXmlElement("item");
        pChild->strText = cpText;
        // The tree takes the raw pointer over; the test must not delete it.
        root.AddElement(pChild);
    }
    root.AddElement(new clXmlElement("a"));

    EXPECT_STREQ(root.GetElement("item")->strText.c_str(), "one");
    std::vector<std::string> vTexts;
    // Equal keys keep the order in which they were inserted, so the range must give the texts in
    // the order of adding.
    auto range = root.mapElements.equal_range(clString("item"));
    for (auto it = range.first; it != range.second; ++it)
        vTexts.push_back(it->second->strText.c_str());
    EXPECT_EQ(vTexts, (std::vector<std::string> {"one", "two", "three"}));

    // The pointer starts out non-null, so finding it null afterwards proves that the failed lookup
    // reset it rather than left it alone. The attribute lookup below is checked in the same way.
    clXmlElement *pChild = &root;
    EXPECT_FALSE(root.GetElement(&pChild, "missing"));
    EXPECT_EQ(pChild, nullptr);
    clString *pValue = &root.strName;
    EXPECT_FALSE(root.GetAttribute(&pValue, "missing"));
    EXPECT_EQ(pValue, nullptr);

    try
    {
        root.GetElement("missing");
        FAIL();
    }
    catch (const clXXml &x)
    {
        EXPECT_STREQ(x.what(), "clXmlElement::GetElement(): not found");
        // A missing node is no system error, so no errno value is carried.
        EXPECT_EQ(x.GetErrno(), 0);
    }
    try
    {
        root.GetAttribute("missing");
        FAIL();
    }
    catch (const clXXml &x)
    {
        EXPECT_STREQ(x.what(), "clXmlElement::GetAttribute(): not found");
    }
    // A failed lookup must not create an entry, as operator[] on a map would. The four elements
    // are the three items and the one named a.
    EXPECT_EQ(root.mapAttributes.size(), 0u);
    EXPECT_EQ(root.mapElements.size(), 4u);
}

TEST(XmlTree, OrderIsCaseSensitiveByteOrderAndKeyIsNameAtAdding)
{
    clXmlElement el("e");
    // The order shows how keys compare: 'Z' (0x5a) comes before 'a' (0x61), and 0xc3 comes last
    // just because bytes compare as unsigned. As signed chars they would be negative and sort
    // first.
    el.SetAttribute("beta", "2");
    el.SetAttribute("Zeta", "1");
    el.SetAttribute("alpha", "3");
    el.SetAttribute("\xc3\xa9t\xc3\xa9", "4");
    EXPECT_EQ(AttrNames(el), (std::vector<std::string> {"Zeta", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
    // Setting a name again replaces its value in place: still four names, where child elements of
    // equal name would pile up.
    el.SetAttribute("alpha", "replaced");
    EXPECT_EQ(AttrNames(el), (std::vector<std::string> {"Zeta", "alpha", "beta", "\xc3\xa9t\xc3\xa9"}));
    EXPECT_STREQ(el.GetAttribute("alpha").c_str(), "replaced");

    el.AddElement(new clXmlElement("b"));
    el.AddElement(new clXmlElement(""));
    auto *pRenamed = new clXmlElement("old");
    el.AddElement(pRenamed);
    // The map key was taken when the child was added. After this change the child is still found
    // as "old" and not as "new".
    pRenamed->strName = "new";
    EXPECT_EQ(ChildNames(el), (std::vector<std::string> {"", "b", "old"}));
    clXmlElement *pFound = nullptr;
    EXPECT_FALSE(el.GetElement(&pFound, "new"));
    EXPECT_EQ(el.GetElement("old"), pRenamed);
}

TEST(XmlTree, SetAttributeStoresWrittenForm)
{
    // The stored form puts an ESC byte (0x1b) before each double quote and each ESC in the value;
    // '&' and '<' stay as they are. So the quoted value grows from 8 to 10 bytes, one more for
    // each of its two quotes.
    clXmlElement el("e");
    el.SetAttribute("plain", "a&b <c>");
    el.SetAttribute("quoted", "say \"hi\"");
    // The literal is split because a hex escape swallows all hex digits that follow, and 'b' is
    // one.
    el.SetAttribute("esc", "a\x1b" "b");
    EXPECT_STREQ(el.GetAttribute("plain").c_str(), "a&b <c>");
    EXPECT_EQ(std::string(el.GetAttribute("quoted").c_str()), std::string("say \x1b\"hi\x1b\""));
    EXPECT_EQ(std::string(el.GetAttribute("esc").c_str()), std::string("a\x1b\x1b" "b"));
    // In-place change through the reference.
    el.GetAttribute("plain") = "changed";
    EXPECT_STREQ(el.GetAttribute("plain").c_str(), "changed");
    // Read as it was set, whatever it holds.
    for (const char *cpValue : {"say \"hi\"", "a\x1b" "b", "\x1b\"\x1b", "plain"})
    {
        el.SetAttribute("v", cpValue);
        // PlainValue undoes what SetAttribute did. The third value, ESC quote ESC, is stored as
        // six bytes, since each of its three gets an ESC in front, and must come back as three.
        EXPECT_EQ(std::string(clXmlElement::PlainValue(el.GetAttribute("v")).c_str()), cpValue);
    }
}

TEST(XmlTree, ClearDeletesSubtreeAndLeavesElementUsable)
{
    // What the parser creates for every child reserves room for appending.
    clXmlElement fresh;
    EXPECT_EQ(fresh.strName.GetCapacity(), 32u);
    EXPECT_EQ(fresh.strText.GetCapacity(), 32u);

    clXmlElement root("root");
    auto *pChild = new clXmlElement("child");
    // A grandchild makes Clear go below the direct children. The expectations see just the emptied
    // root; whether the whole subtree was freed shows under a leak checker.
    pChild->AddElement(new clXmlElement("grandchild"));
    root.AddElement(pChild);
    root.SetAttribute("a", "1");
    root.strText = "text";
    root.Clear();
    EXPECT_TRUE(root.strName.IsEmpty());
    EXPECT_TRUE(root.strText.IsEmpty());
    EXPECT_TRUE(root.mapAttributes.empty());
    EXPECT_TRUE(root.mapElements.empty());
    root.strName = "again";
    root.AddElement(new clXmlElement("x"));
    EXPECT_EQ(ChildNames(root), (std::vector<std::string> {"x"}));
}

TEST(XmlTree, AssignmentCopiesDeeplyMergesAndIgnoresSelf)
{
    clXmlElement src("src");
    src.strText = "t";
    src.SetAttribute("a", "1");
    src.SetAttribute("b", "2");
    // Two children of the same name, each with a child of its own: the copy has to keep their
    // order as well as their depth.
    for (const char *cpText : {"first", "second"})
    {
        auto *p = new clXmlElement("c");
        p->strText = cpText;
        p->AddElement(new clXmlElement("deep"));
        src.AddElement(p);
    }

    clXmlElement copy;
    copy = src;
    EXPECT_STREQ(copy.strName.c_str(), "src");
    EXPECT_STREQ(copy.strText.c_str(), "t");
    ASSERT_EQ(copy.mapElements.size(), 2u);
    auto it = copy.mapElements.begin();
    EXPECT_STREQ(it->second->strText.c_str(), "first");
    EXPECT_STREQ(std::next(it)->second->strText.c_str(), "second");
    // Different addresses mean that the child was cloned. The changes made below in the copy, one
    // of them two levels down, must not show in the source.
    EXPECT_NE(it->second, src.mapElements.begin()->second);
    copy.GetElement("c")->GetElement("deep")->strName = "changed";
    copy.SetAttribute("a", "changed");
    EXPECT_STREQ(src.GetElement("c")->GetElement("deep")->strName.c_str(), "deep");
    EXPECT_STREQ(src.GetAttribute("a").c_str(), "1");

    // Assignment merges into what the target holds. Attribute a exists on both sides and takes the
    // source's value, own stays, and the source's two children join the one already there, giving
    // three.
    clXmlElement merged("m");
    merged.SetAttribute("a", "old");
    merged.SetAttribute("own", "kept");
    merged.AddElement(new clXmlElement("c"));
    merged = src;
    EXPECT_STREQ(merged.GetAttribute("a").c_str(), "1");
    EXPECT_STREQ(merged.GetAttribute("own").c_str(), "kept");
    EXPECT_EQ(merged.mapElements.size(), 3u);
    EXPECT_TRUE(merged.GetElement("c")->strText.IsEmpty());  // the earlier child comes first

    // Since assignment adds children to those present, an element assigned to itself would end up
    // with four children instead of two if the case were not caught.
    clXmlElement &self = src;
    src = self;
    EXPECT_EQ(src.mapElements.size(), 2u);
    EXPECT_EQ(src.mapAttributes.size(), 2u);

    clXmlElement constructed(src);
    EXPECT_EQ(constructed.mapElements.size(), 2u);
    EXPECT_NE(constructed.mapElements.begin()->second, src.mapElements.begin()->second);
}

// ---------------------------------------------------------------------------
// Parsing

TEST(XmlParse, ContentForms)
{
    struct Case
    {
        // The children are expected in map order, not in document order: c written before two b
        // still gives b, b, c.
        const char *cpText;
        const char *cpWantText;
        std::vector<std::string> vWantChildren;
    };
    // Text pieces around children and comments are joined, blanks at the ends are dropped, and
    // entities such as &amp; stay undecoded. What stands before the root's start tag or after its
    // end tag is skipped, including an XML declaration, a comment and a DOCTYPE with an inner
    // subset.
    const Case aCases[] = {
        {"<a/>", "", {}},
        {"<a />", "", {}},
        {"<a></a>", "", {}},
        {"<a>   \t </a>", "", {}},
        {"<a>  x  </a>", "x", {}},
        {"<a>x<b/>y</a>", "xy", {"b"}},
        {"<a><b/><b/><c/></a>", "", {"b", "b", "c"}},
        {"<a><c/><b/><b></b></a>", "", {"b", "b", "c"}},
        {"junk before <?xml version=\"1.0\"?><!-- note --><!DOCTYPE a [<!ELEMENT a ANY>]><a>v</a> after",
         "v", {}},
        {"<a>Tom &amp; Jerry > x</a>", "Tom &amp; Jerry > x", {}},
        {"<a>x<!-- comment with <b/> inside -->y</a>", "xy", {}},
        {"<a><b/><!-- before the end tag --></a>", "", {"b"}},
        {"<a><?pi stuff?></a>", "", {}},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.cpText);
        clXmlElement el;
        el.ParseString(clString(c.cpText));
        EXPECT_STREQ(el.strName.c_str(), "a");
        EXPECT_STREQ(el.strText.c_str(), c.cpWantText);
        EXPECT_EQ(ChildNames(el), c.vWantChildren);
    }
}

TEST(XmlParse, Attributes)
{
    clXmlElement el;
    // Of two attributes named x the later wins, so x is 3. Entities stay as written. The ESC
    // before the inner quote keeps it from ending the value, and both bytes stay in the stored
    // form.
    el.ParseString(clString("<a x=\"1\" y=\"&lt;2&gt;\" x=\"3\" z=\"q\x1b\"q\" e=\"\"/>"));
    EXPECT_STREQ(el.GetAttribute("x").c_str(), "3");
    EXPECT_STREQ(el.GetAttribute("y").c_str(), "&lt;2&gt;");
    EXPECT_EQ(std::string(el.GetAttribute("z").c_str()), "q\x1b\"q");
    EXPECT_STREQ(el.GetAttribute("e").c_str(), "");
    EXPECT_TRUE(el.mapElements.empty());
}

// XML quotes a value with either sign: a single-quoted value reads as the
// double-quoted one would, and the tree written back reads the same.
TEST(XmlParse, SingleQuotedValues)
{
    clXmlElement el;
    // The value of q holds bare double quotes, legal between single ones, which gain their ESC
    // when stored. In s the ESC protects the single quote that would end the value; the stored
    // form needs no such mark, so it is dropped and s equals d.
    el.ParseString(clString("<coreaudio dev_name='pipewire' q='say \"hi\"' s='it\x1b's' d=\"it's\" e=''/>"));
    EXPECT_STREQ(el.GetAttribute("dev_name").c_str(), "pipewire");
    // Stored in the written form, as a double-quoted value holding it is.
    EXPECT_EQ(std::string(el.GetAttribute("q").c_str()), "say \x1b\"hi\x1b\"");
    EXPECT_STREQ(el.GetAttribute("s").c_str(), "it's");
    EXPECT_STREQ(el.GetAttribute("d").c_str(), "it's");
    EXPECT_STREQ(el.GetAttribute("e").c_str(), "");
    clString strLine;
    el.AsString(strLine);
    clXmlElement Again;
    Again.ParseString(strLine);
    // Equal sizes first, then a match for each name: together they mean that both maps are the
    // same.
    ASSERT_EQ(Again.mapAttributes.size(), el.mapAttributes.size()) << strLine.c_str();
    for (const auto &Attribute : el.mapAttributes)
        EXPECT_EQ(std::string(Again.GetAttribute(Attribute.first.c_str()).c_str()), Attribute.second.c_str());
}

TEST(XmlParse, ErrorsCarryExactTexts)
{
    const std::string strMissingQuote =
        std::string("clXmlElement::GetAttr(): parse error, missing starting '") + "\"" + "'";
    struct Case
    {
        const char *cpText;
        std::string strWant;
    };
    // The cases pin down a narrow grammar: '=' must follow the attribute name without a blank, '.'
    // and ':' are not accepted in an element name, end tags match by case and take no blank before
    // '>'. Where the input breaks off decides the text: GetString reports it inside a value, Parse
    // elsewhere, and a cut-off end tag counts as a parse error.
    const Case aCases[] = {
        {"", "clXmlElement::Parse(): start tag not found"},
        {"no tags here", "clXmlElement::Parse(): start tag not found"},
        {"<!-- never closed <a/>", "clXmlElement::Parse(): start tag not found"},
        {"<a x=\"1\"y=\"2\"/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a x = \"1\"/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a:b/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a.b/>", "clXmlElement::GetAttr(): parse error, missing '='"},
        {"<a x=1/>", strMissingQuote},
        {"<a></b>", "clXmlElement::Parse(): non matching end tags: a != b"},
        {"<A></a>", "clXmlElement::Parse(): non matching end tags: A != a"},
        {"<a></a >", "clXmlElement::Parse(): parse error"},
        {"<a", "clXmlElement::Parse(): stream terminated"},
        {"<a/", "clXmlElement::Parse(): stream terminated"},
        {"<a x=\"1\"", "clXmlElement::Parse(): stream terminated"},
        {"<a>text", "clXmlElement::Parse(): stream terminated"},
        {"<a><b>", "clXmlElement::Parse(): stream terminated"},
        {"<a><!-- open", "clXmlElement::Parse(): stream terminated"},
        {"<a x=\"1", "clXmlElement::GetString(): stream terminated"},
        {"<a x=\"1\x1b", "clXmlElement::GetString(): stream terminated"},
        {"<a></a", "clXmlElement::Parse(): parse error"},
    };
    for (const Case &c : aCases)
        EXPECT_EQ(ParseError(c.cpText), c.strWant) << c.cpText;
}

TEST(XmlParse, FailureKeepsWhatWasReadBefore)
{
    clXmlElement el;
    // The input ends inside c. The root keeps its attribute and the finished child b, while the
    // unfinished c is not attached.
    EXPECT_THROW(el.ParseString(clString("<a k=\"v\"><b/><c>")), clXXml);
    EXPECT_STREQ(el.GetAttribute("k").c_str(), "v");
    EXPECT_EQ(ChildNames(el), (std::vector<std::string> {"b"}));
}

TEST(XmlParse, NestingDepthIsLimited)
{
    // Builds iLevels elements, one inside the other, the root included.
    auto Nested = [](int iLevels) {
        std::string str;
        for (int i = 0; i < iLevels; i++)
            str += "<n>";
        for (int i = 0; i < iLevels; i++)
            str += "</n>";
        return str;
    };
    clXmlElement el;
    // The limit counts levels below the root: XML_MAX_DEPTH + 1 elements in a row still parse, and
    // one more is refused.
    EXPECT_NO_THROW(el.ParseString(clString(Nested(XML_MAX_DEPTH + 1).c_str())));
    EXPECT_EQ(ParseError(Nested(XML_MAX_DEPTH + 2)), "clXmlElement::Parse(): nesting too deep");
    // Far deeper than any stack would take unbounded.
    std::string strDeep;
    // No end tags are needed: the depth error has to come on the way down, before the end of the
    // input could be reported as a terminated stream.
    for (int i = 0; i < 100000; i++)
        strDeep += "<a>";
    EXPECT_EQ(ParseError(strDeep), "clXmlElement::Parse(): nesting too deep");
}

// ---------------------------------------------------------------------------
// Writing

TEST(XmlWrite, OneLineFormIsExact)
{
    clXmlElement root("req");
    root.SetAttribute("cmd", "info");
    root.SetAttribute("id", "7");
    auto *pEmpty = new clXmlElement("empty");
    root.AddElement(pEmpty);
    auto *pText = new clXmlElement("t");
    pText->strText = "hello";
    pText->SetAttribute("q", "a\"b");
    root.AddElement(pText);
    // The earlier contents must be replaced, not added to.
    clString strOut("previous contents");
    root.AsString(strOut);
    EXPECT_EQ(std::string(strOut.c_str()),
              DECL + "<req cmd=\"info\" id=\"7\"><empty/><t q=\"a\x1b\"b\">hello</t></req>");

    clXmlElement bare("n");
    bare.AsString(strOut);
    EXPECT_EQ(std::string(strOut.c_str()), DECL + "<n/>");

    clXmlElement unnamed;
    // The one-line form leaves an unnamed root without a name, whereas WriteFile gives it one.
    unnamed.AsString(strOut);
    EXPECT_EQ(std::string(strOut.c_str()), DECL + "</>");
}

TEST(XmlWrite, OneLineFormRefusesLineBreaksAndUnreadableTrees)
{
    struct Case
    {
        const char *cpWhat;
        // Makes one change that the writer must refuse. Lambdas without captures convert to this
        // plain function pointer.
        void (*fill)(clXmlElement &);
        const char *cpWant;
    };
    // Two kinds of refusal: CR or LF in text or values, which would break the single line, at
    // child level too; and what the parser could not read back, such as '<' in text, a blank in an
    // element name or an attribute name starting with '-'.
    const Case aCases[] = {
        {"LF in text", [](clXmlElement &e) { e.strText = "a\nb"; },
         "clXmlElement::AsString(): line break in text"},
        {"CR in child text",
         [](clXmlElement &e) {
             auto *p = new clXmlElement("c");
             p->strText = "a\r";
             e.AddElement(p);
         },
         "clXmlElement::AsString(): line break in text"},
        {"LF in value", [](clXmlElement &e) { e.SetAttribute("v", "x\ny"); },
         "clXmlElement::AsString(): line break in attribute v"},
        {"'<' in text", [](clXmlElement &e) { e.strText = "1 < 2"; },
         "clXmlElement::AsString(): '<' in text"},
        {"blank in name", [](clXmlElement &e) { e.strName = "a b"; },
         "clXmlElement::AsString(): invalid element name: a b"},
        {"attribute name", [](clXmlElement &e) { e.SetAttribute("-x", "1"); },
         "clXmlElement::AsString(): invalid attribute name: -x"},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.cpWhat);
        clXmlElement el("e");
        c.fill(el);
        clString strOut("kept");
        try
        {
            el.AsString(strOut);
            // ADD_FAILURE, unlike FAIL, does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const clXXml &x)
        {
            EXPECT_STREQ(x.what(), c.cpWant);
        }
        // A refused tree must leave the caller's string as it was, so output may reach it just
        // when the whole tree has been accepted.
        EXPECT_STREQ(strOut.c_str(), "kept");
    }
}

TEST(XmlWrite, FileFormIsExactAndUnnamedRootBecomesXml)
{
    vlt_test::clTempDir dir;
    clXmlElement root;
    root.SetAttribute("version", "3");
    root.AddElement(new clXmlElement("first"));
    auto *pSecond = new clXmlElement("second");
    pSecond->strText = "some text";
    root.AddElement(pSecond);
    root.WriteFile(dir.File("c.xml").c_str());
    // Writing changes the element itself: the empty name is replaced in the tree, not merely in
    // the file.
    EXPECT_STREQ(root.strName.c_str(), "xml");
    // Text gets a line of its own, indented like the tags around it. The added tab and line feeds
    // vanish on reading, because the parser trims text at both ends.
    EXPECT_EQ(ReadAll(dir.File("c.xml")),
              DECL + "\n" +
                  "<xml version=\"3\">\n"
                  "\t<first/>\n"
                  "\t<second>\n"
                  "\tsome text\n"
                  "\t</second>\n"
                  "</xml>\n");
}

TEST(XmlWrite, FileRoundTripKeepsTreeAndOrder)
{
    vlt_test::clTempDir dir;
    clXmlElement root("config");
    root.SetAttribute("path", "/M\xc3\xbcsik/\xc3\xa9t\xc3\xa9 & more");
    for (const char *cpName : {"directory", "directory", "directory"})
    {
        auto *p = new clXmlElement(cpName);
        // The size is read before the child is added, so the three get n = 0, 1 and 2, which makes
        // their order visible after reading.
        p->SetAttribute("n", std::to_string(root.mapElements.size()).c_str());
        root.AddElement(p);
    }
    auto *pText = new clXmlElement("note");
    pText->strText = "  line one\nline two  ";
    root.AddElement(pText);
    root.WriteFile(dir.File("r.xml").c_str());

    clXmlElement back;
    back.ParseFile(dir.File("r.xml").c_str());
    EXPECT_STREQ(back.strName.c_str(), "config");
    EXPECT_STREQ(back.GetAttribute("path").c_str(), "/M\xc3\xbcsik/\xc3\xa9t\xc3\xa9 & more");
    std::vector<std::string> vN;
    auto range = back.mapElements.equal_range(clString("directory"));
    for (auto it = range.first; it != range.second; ++it)
        vN.push_back(it->second->GetAttribute("n").c_str());
    EXPECT_EQ(vN, (std::vector<std::string> {"0", "1", "2"}));
    // Text does not survive a file unchanged: the blanks at its ends are trimmed and the line feed
    // inside comes back as a blank.
    EXPECT_STREQ(back.GetElement("note")->strText.c_str(), "line one line two");
}

// The parser takes an element without a name ("< />"); written in the short
// form it came back as an end tag "</>" and the file no longer read.
TEST(XmlWrite, UnnamedChildReadsBack)
{
    vlt_test::clTempDir dir;
    clXmlElement root;
    // Two children are expected: the unnamed one, stored under the empty key, and b. Both written
    // forms must bring back both.
    root.ParseString(clString("<a>< /><b/></a>"));
    ASSERT_EQ(root.mapElements.size(), 2u);
    root.WriteFile(dir.File("u.xml").c_str());
    clXmlElement back;
    back.ParseFile(dir.File("u.xml").c_str());
    EXPECT_EQ(back.mapElements.size(), 2u);
    EXPECT_EQ(back.mapElements.count(clString("")), 1u);
    clString strLine;
    root.AsString(strLine);
    clXmlElement again;
    again.ParseString(strLine);
    EXPECT_EQ(again.mapElements.size(), 2u);
}

TEST(XmlWrite, AnyAttributeValueSurvivesSetWriteParseGet)
{
    // Quotes and ESC bytes at the start, in the middle and at the end of a value, besides line
    // breaks, control bytes and UTF-8. No value holds a NUL, as they are passed on as C strings.
    const std::string aValues[] = {
        "plain",
        "\"",
        "say \"hi\" \"",
        "ends with esc \x1b",
        "\x1b\"",
        "\x1b\x1b\x1b",
        "tab\there",
        "line\nbreak\r\nand CR",
        "<tag> & 'single' /> =\"",
        "\xe2\x82\xac \xc3\xa9 \xf0\x9f\x8e\xb5",
        "\x01\x02\x7f end",
    };
    vlt_test::clTempDir dir;
    for (const std::string &strValue : aValues)
    {
        SCOPED_TRACE(::testing::PrintToString(strValue));
        clXmlElement el("e");
        el.SetAttribute("v", strValue.c_str());
        auto *pChild = new clXmlElement("c");
        pChild->SetAttribute("v", strValue.c_str());
        el.AddElement(pChild);
        // Results are compared with the stored form, not with strValue: a lone double quote, for
        // one, is stored as two bytes.
        const std::string strStored = el.GetAttribute("v").c_str();

        el.WriteFile(dir.File("v.xml").c_str());
        clXmlElement fromFile;
        fromFile.ParseFile(dir.File("v.xml").c_str());
        // Line breaks and control bytes inside a value have to come back exactly, although the
        // file reader turns them into blanks in text.
        EXPECT_EQ(std::string(fromFile.GetAttribute("v").c_str()), strStored);
        EXPECT_EQ(std::string(fromFile.GetElement("c")->GetAttribute("v").c_str()), strStored);

        // The one-line form refuses values with CR or LF, so those go through the file alone.
        if (strValue.find_first_of("\r\n") == std::string::npos)
        {
            clString strLine;
            el.AsString(strLine);
            clXmlElement fromLine;
            fromLine.ParseString(strLine);
            EXPECT_EQ(std::string(fromLine.GetAttribute("v").c_str()), strStored);
            // And a second round gives the same text.
            clString strAgain;
            fromLine.AsString(strAgain);
            // Writing must not escape what is already escaped; otherwise the value would grow with
            // each round.
            EXPECT_STREQ(strAgain.c_str(), strLine.c_str());
        }
    }
}

TEST(XmlWrite, ValueChangedInPlaceStaysReadable)
{
    clXmlElement el("e");
    el.SetAttribute("v", "x");
    // Assigning through the reference goes past the escaping done by SetAttribute, so a bare quote
    // and an ESC that protects nothing stand in the stored value. The writer has to complete both,
    // or the quote would end the value too early.
    el.GetAttribute("v") = "bare \" quote and lone \x1b esc";
    clString strLine;
    el.AsString(strLine);
    clXmlElement back;
    ASSERT_NO_THROW(back.ParseString(strLine));
    EXPECT_EQ(std::string(back.GetAttribute("v").c_str()), "bare \x1b\" quote and lone \x1b\x1b esc");
}

TEST(XmlWrite, FileNameErrors)
{
    clXmlElement el("e");
    struct Case
    {
        const char *cpName;
        std::string strWant;
    };
    // The last text is built with strerror so that it matches the wording of the C library in use.
    const Case aCases[] = {
        {nullptr, "clXmlElement::WriteFile(): cpFileName == NULL"},
        {"", "clXmlElement::WriteFile(): empty filename"},
        {"/nonexistent-dir-vlt/x.xml",
         std::string("clXmlElement::WriteFile(): fopen(): ") + std::strerror(ENOENT)},
    };
    for (const Case &c : aCases)
    {
        try
        {
            el.WriteFile(c.cpName);
            ADD_FAILURE() << "no exception";
        }
        catch (const clXXml &x)
        {
            EXPECT_EQ(std::string(x.what()), c.strWant);
        }
    }
}

TEST(XmlWrite, RefusedTreeLeavesFileUntouched)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("keep.xml");
    // The contents need not be XML; they are there to be found unchanged.
    WriteAll(strPath, "original");
    clXmlElement el("e");
    el.strText = "a < b";
    EXPECT_THROW(el.WriteFile(strPath.c_str()), clXXml);
    EXPECT_EQ(ReadAll(strPath), "original");
    // The directory must hold the old file and nothing else: a refusal may leave no half-written
    // or temporary file behind.
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string> {"keep.xml"}));
}

TEST(XmlWrite, FailedWriteKeepsOldFileAndLeavesNoTemporary)
{
    vlt_test::clTempDir dir;
    const std::string strPath = dir.File("config.xml");
    WriteAll(strPath, "original contents");
    // chmod is not subject to the umask, so the file has exactly this mode for the check at the
    // end.
    chmod(strPath.c_str(), 0640);

    clXmlElement big("big");
    // Far more than the 4096 bytes allowed below, so writing is bound to fail on the way.
    big.strText = std::string(200000, 'x').c_str();

    // A file size limit stands in for a full disk: writes beyond it fail
    // with EFBIG (the signal it would raise is ignored).
    struct sigaction saOld;
    struct sigaction saIgn {};
    saIgn.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &saIgn, &saOld);
    rlimit rlOld;
    getrlimit(RLIMIT_FSIZE, &rlOld);
    rlimit rlSmall = rlOld;
    // Lowering just the soft limit lets an ordinary process raise it again afterwards.
    rlSmall.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &rlSmall);
    // Stays empty if nothing is thrown, and the search for the EFBIG text then fails.
    std::string strError;
    try
    {
        big.WriteFile(strPath.c_str());
    }
    catch (const clXXml &x)
    {
        strError = x.what();
    }
    // Limit and signal handling hold for the whole process, so both are put back before the first
    // expectation, whose output could itself go to a file.
    setrlimit(RLIMIT_FSIZE, &rlOld);
    sigaction(SIGXFSZ, &saOld, nullptr);

    EXPECT_NE(strError.find(std::strerror(EFBIG)), std::string::npos) << strError;
    // rfind with position 0 can match at the start alone, so this tests for a prefix.
    EXPECT_EQ(strError.rfind("clXmlElement::", 0), 0u) << strError;
    EXPECT_EQ(ReadAll(strPath), "original contents");
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string> {"config.xml"}));

    // A successful write replaces it and keeps its permissions.
    clXmlElement small("small");
    small.WriteFile(strPath.c_str());
    EXPECT_EQ(ReadAll(strPath), DECL + "\n<small/>\n");
    struct stat st;
    ASSERT_EQ(stat(strPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(DirEntries(dir.Path()), (std::vector<std::string> {"config.xml"}));
}

// ---------------------------------------------------------------------------
// Reading files

TEST(XmlFile, ParseFileErrorsLeaveElementEmpty)
{
    vlt_test::clTempDir dir;
    clXmlElement el("full");
    el.SetAttribute("a", "1");
    struct Case
    {
        const char *cpName;
        std::string strWant;
    };
    // Held in a named string because the table keeps just the pointer to its characters.
    const std::string strMissing = dir.File("missing.xml");
    // The last case names a directory: opening it for reading succeeds, and the error comes with
    // the first read.
    const Case aCases[] = {
        {nullptr, "clXmlElement::ParseFile(): cpFileName == NULL"},
        {"", "clXmlElement::ParseFile(): empty filename"},
        {strMissing.c_str(), std::string("clXmlElement::ParseFile(): fopen(): ") + std::strerror(ENOENT)},
        {dir.Path().c_str(), std::string("clXmlElement::ParseFile(): fgets(): ") + std::strerror(EISDIR)},
    };
    for (const Case &c : aCases)
    {
        try
        {
            el.ParseFile(c.cpName);
            ADD_FAILURE() << "no exception";
        }
        catch (const clXXml &x)
        {
            EXPECT_EQ(std::string(x.what()), c.strWant);
        }
        // The element is full before the first case, so even a null name has to clear it; the
        // later cases check that it stays empty.
        EXPECT_TRUE(el.strName.IsEmpty());
        EXPECT_TRUE(el.mapAttributes.empty());
    }
}

TEST(XmlFile, ControlBytesBecomeBlanksAndLongLinesReadTheSame)
{
    vlt_test::clTempDir dir;
    const std::string strLong(10000, 'y');
    // 0x01 and 0x7f each become one blank, and the tab after root separates it from k as a blank
    // would. The literals are split because B and C would count as hex digits of the escapes
    // before them.
    WriteAll(dir.File("a.xml"), "<?xml version=\"1.0\"?>\r\n<root\tk=\"v\">\r\n\tA\x01" "B\x7f" "C " +
                                    strLong + "\n\t<c/>\n</root>\n");
    clXmlElement el;
    el.ParseFile(dir.File("a.xml").c_str());
    EXPECT_STREQ(el.GetAttribute("k").c_str(), "v");
    EXPECT_EQ(std::string(el.strText.c_str()), "A B C " + strLong);

    // A long attribute value spread over several read pieces.
    WriteAll(dir.File("b.xml"), "<r v=\"" + strLong + "\">\xc3\xbc\xc3\xb1\xc3\xaf</r>");
    // The element is reused without Clear: parsing a file replaces the earlier contents, so no
    // text of the first file may remain.
    el.ParseFile(dir.File("b.xml").c_str());
    EXPECT_EQ(std::string(el.GetAttribute("v").c_str()), strLong);
    EXPECT_STREQ(el.strText.c_str(), "\xc3\xbc\xc3\xb1\xc3\xaf");

    // A NUL byte loses the rest of its line.
    const char caNul[] = "<a>x\0junk</a>\ny</a>";
    // The explicit length keeps the NUL inside and drops the terminator; built from the pointer
    // alone, the string would stop after x. The lost part contains the first end tag, so the
    // element goes on to the second line and its text is xy.
    WriteAll(dir.File("c.xml"), std::string(caNul, sizeof(caNul) - 1));
    el.ParseFile(dir.File("c.xml").c_str());
    EXPECT_STREQ(el.strText.c_str(), "xy");
}

TEST(XmlFile, WriteThroughSymbolicLinkReplacesTheTarget)
{
    vlt_test::clTempDir dir;
    WriteAll(dir.File("real.xml"), "old");
    // A relative target is resolved from the directory of the link, not from the working
    // directory.
    ASSERT_EQ(symlink("real.xml", dir.File("link.xml").c_str()), 0);
    clXmlElement el("linked");
    el.WriteFile(dir.File("link.xml").c_str());
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. Renaming a new file onto the
    // link's own name would turn it into a regular file and leave real.xml old.
    ASSERT_EQ(lstat(dir.File("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadAll(dir.File("real.xml")), DECL + "\n<linked/>\n");
}
