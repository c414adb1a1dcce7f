// The mends of PAPPL's responses and the cleaning of a client's text, on
// messages built as PAPPL 1.3.1 builds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app.h"
#include "conformance.h"

namespace inkband::app {
namespace {

// The message as "group name=values" lines, separators as "--".
std::vector<std::string> Dump(ipp_t* message) {
  std::vector<std::string> lines;
  for (ipp_attribute_t* attr = ippFirstAttribute(message); attr;
       attr = ippNextAttribute(message)) {
    // A separator is an attribute without a name. It is caught here, before the name is joined
    // into a string below, since a std::string cannot be built from null.
    if (!ippGetName(attr)) {
      lines.push_back("--");
      continue;
    }
    // ippAttributeString joins several values with commas and cuts the text to the buffer, so an
    // expected line reads "none,tls" for two values.
    char value[512];
    ippAttributeString(attr, value, sizeof value);
    lines.push_back(std::string(ippTagString(ippGetGroupTag(attr))) + " " + ippGetName(attr) + "=" +
                    value);
  }
  return lines;
}

// Starts each message with an operation group holding the charset alone, which is why the first
// line of a dump is always attributes-charset. The caller owns the message and frees it with
// ippDelete.
ipp_t* Response() {
  ipp_t* message = ippNew();
  ippSetOperation(message, IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(message, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr, "utf-8");
  return message;
}

// Adds one attribute holding all the values. Without the IPP_CONST_TAG flag libcups copies the
// strings, so the vector may go away on return.
void AddKeywords(ipp_t* message, ipp_tag_t group, const char* name,
                 std::vector<const char*> values) {
  ippAddStrings(message, group, IPP_TAG_KEYWORD, name, static_cast<int>(values.size()), nullptr,
                values.data());
}

// The first of two equal names in a group wins: "en" stays and "de" goes. The name may appear
// again after a separator, so "fr" stays too. mopria-certified is dropped wherever the other
// attributes stay.
TEST(MendResponse, RepeatedAttributeKeptOnceInEachGroupAndNoCertificationClaimed) {
  ipp_t* message = Response();
  AddKeywords(message, IPP_TAG_PRINTER, "printer-strings-languages-supported", {"en"});
  ippAddString(message, IPP_TAG_PRINTER, IPP_TAG_TEXT, "mopria-certified", nullptr, "1.3");
  AddKeywords(message, IPP_TAG_PRINTER, "sides-supported", {"one-sided"});
  AddKeywords(message, IPP_TAG_PRINTER, "printer-strings-languages-supported", {"de"});
  // Both groups have the printer tag, so this separator alone tells the second from the first.
  // Names seen before it must not count after it.
  ippAddSeparator(message);
  AddKeywords(message, IPP_TAG_PRINTER, "printer-strings-languages-supported", {"fr"});
  MendResponse(message);
  // Comparing the whole dump also checks that the order is kept and that nothing was added.
  EXPECT_EQ(Dump(message), (std::vector<std::string>{
                               "operation-attributes-tag attributes-charset=utf-8",
                               "printer-attributes-tag printer-strings-languages-supported=en",
                               "printer-attributes-tag sides-supported=one-sided",
                               "--",
                               "printer-attributes-tag printer-strings-languages-supported=fr",
                           }));
  ippDelete(message);
}

// The two lists must have one value for each URI, in the same order. Security follows the scheme,
// so one ipp URI turns "none,tls" into "none". A single authentication value is repeated, so two
// URIs turn "requesting-user-name" into two of it. Lists that already pair are unchanged.
TEST(MendResponse, UriSecurityAndAuthenticationPairWithTheUris) {
  struct Case {
    const char* name;
    std::vector<const char*> uris, security, authentication;
    std::string wantSecurity, wantAuthentication;
  };
  const Case cases[] = {
      // PAPPL on localhost: one ipp URI, "none,tls", one authentication.
      {"ipp alone", {"ipp://localhost:8631/ipp/print/p"}, {"none", "tls"}, {"none"}, "none", "none"},
      {"ipp and ipps", {"ipp://h/ipp/print/p", "ipps://h/ipp/print/p"}, {"none", "tls"},
       {"requesting-user-name"}, "none,tls", "requesting-user-name,requesting-user-name"},
      {"already paired", {"ipps://h/ipp/print/p"}, {"tls"}, {"basic"}, "tls", "basic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipp_t* message = Response();
    ippAddStrings(message, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported",
                  static_cast<int>(c.uris.size()), nullptr, c.uris.data());
    // Constant strings, as PAPPL adds them: libcups keeps the pointers
    // set on such an attribute rather than copies.
    ippAddStrings(message, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "uri-security-supported",
                  static_cast<int>(c.security.size()), nullptr, c.security.data());
    // Constant again, so growing this list from one value to two is tested on an attribute whose
    // strings libcups does not own.
    ippAddStrings(message, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD),
                  "uri-authentication-supported", static_cast<int>(c.authentication.size()), nullptr,
                  c.authentication.data());
    // An attribute behind the mended ones shows that rewriting their values neither drops nor
    // moves what follows.
    AddKeywords(message, IPP_TAG_PRINTER, "sides-supported", {"one-sided"});
    MendResponse(message);
    const std::vector<std::string> lines = Dump(message);
    // The lines are charset, URIs, security, authentication and sides. The count is asserted
    // because the indexes 2 to 4 below would otherwise read past the end or compare the wrong
    // attribute.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "printer-attributes-tag uri-security-supported=" + c.wantSecurity);
    EXPECT_EQ(lines[3], "printer-attributes-tag uri-authentication-supported=" + c.wantAuthentication);
    EXPECT_EQ(lines[4], "printer-attributes-tag sides-supported=one-sided");
    ippDelete(message);
  }
}

// The added reason must stand inside the held job's group, before the separator that ends it.
// Appended at the end of the message it would belong to job 3.
TEST(MendResponse, HeldJobGetsItsReasonInItsOwnGroup) {
  // Get-Jobs: a held job without reasons between two jobs with theirs.
  ipp_t* message = Response();
  // The held state is in the middle, as job 2, so there is a group on either side that the mend
  // could wrongly touch.
  const int states[] = {IPP_JSTATE_COMPLETED, IPP_JSTATE_HELD, IPP_JSTATE_PENDING};
  for (int i = 0; i < 3; ++i) {
    // Separators go between jobs only. The first job needs none, because the change from the
    // operation tag to the job tag already starts a new group.
    if (i > 0) ippAddSeparator(message);
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", i + 1);
    ippAddInteger(message, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", states[i]);
    if (states[i] != IPP_JSTATE_HELD)
      AddKeywords(message, IPP_TAG_JOB, "job-state-reasons",
                  {i == 0 ? "job-completed-successfully" : "none"});
  }
  MendResponse(message);
  // Enum values are dumped by their IPP names, so IPP_JSTATE_HELD reads "pending-held". Jobs 1 and
  // 3 keep the one reason they came with.
  EXPECT_EQ(Dump(message), (std::vector<std::string>{
                               "operation-attributes-tag attributes-charset=utf-8",
                               "job-attributes-tag job-id=1",
                               "job-attributes-tag job-state=completed",
                               "job-attributes-tag job-state-reasons=job-completed-successfully",
                               "--",
                               "job-attributes-tag job-id=2",
                               "job-attributes-tag job-state=pending-held",
                               "job-attributes-tag job-state-reasons=job-hold-until-specified",
                               "--",
                               "job-attributes-tag job-id=3",
                               "job-attributes-tag job-state=pending",
                               "job-attributes-tag job-state-reasons=none",
                           }));
  ippDelete(message);
}

// The message has the shape of a request: a printer URI in the operation group and job attributes
// without a job-state. No name repeats, so none of the mends has anything to act on.
TEST(MendResponse, SoundMessagesAndRequestsAreLeftAsTheyAre) {
  ipp_t* message = Response();
  ippAddString(message, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               "ipp://localhost/ipp/print/p");
  AddKeywords(message, IPP_TAG_JOB, "media", {"iso_a4_210x297mm"});
  AddKeywords(message, IPP_TAG_JOB, "sides", {"one-sided"});
  // The mend works on the message in place, so the state to compare with has to be taken first.
  const std::vector<std::string> before = Dump(message);
  MendResponse(message);
  EXPECT_EQ(Dump(message), before);
  // A null message must be accepted and ignored; the test passes here by not crashing.
  MendResponse(nullptr);
  ippDelete(message);
}

// Control bytes are removed, not replaced, so "line\nbreak" becomes "linebreak". Of an escape
// sequence only the escape byte goes, and its printable rest "[2J" stays.
TEST(CleanClientText, ControlBytesGoAndUtf8IsNeverCut) {
  struct Case {
    const char* name;
    std::string text;
    // Counted in bytes, not characters. "ab\xc3\xa9" has four bytes, so a limit of 3 falls inside
    // the last character and leaves "ab", while a limit of 4 keeps it whole.
    size_t limit;
    std::string want;
  };
  const Case cases[] = {
      {"plain", "Where is it?", 127, "Where is it?"},
      {"control bytes", "line\nbreak\x1b[2J\x7f end\r", 127, "linebreak[2J end"},
      {"cut at the limit", "abcdef", 4, "abcd"},
      // "é" is two bytes: a cut inside it drops the whole character.
      {"cut inside a character", "ab\xc3\xa9", 3, "ab"},
      {"cut after a character", "ab\xc3\xa9z", 4, "ab\xc3\xa9"},
      {"empty", "", 127, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanClientText(c.text, c.limit), c.want);
  }
}

// A document's type by its first bytes, as a job sent without a format
// or as application/octet-stream is typed: a JPEG whatever marker follows
// its start of image, and nothing for what the printer does not print.
TEST(DocumentContent, TypedByTheFirstBytes) {
  // The binary samples are built with an explicit length, because a zero byte would otherwise end
  // the string early. The PNG sample, for example, has 16 bytes, three of them zero.
  struct {
    const char* name;
    std::string bytes;
    const char* type;  // null: refused
  } cases[] = {
      {"JFIF JPEG", std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10), "image/jpeg"},
      {"bare JPEG, a quantisation table first", std::string("\xff\xd8\xff\xdb\x00\x84", 6), "image/jpeg"},
      {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16), "image/png"},
      {"PDF", "%PDF-1.7\n", "application/pdf"},
      {"PWG raster", std::string("RaS2PwgRaster\0", 14), "image/pwg-raster"},
      {"Apple raster", std::string("UNIRAST\0\0\0\0\1", 12), "image/urf"},
      {"the test page", std::string(kSamplePageMarker), kSamplePageFormat},
      {"plain text", "Shopping list\n- paper\n", nullptr},
      {"PostScript", "%!PS-Adobe-3.0\n", nullptr},
      {"two bytes of a JPEG", std::string("\xff\xd8", 2), nullptr},
      {"PNG's signature cut short", std::string("\x89PNG\r\n", 6), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length goes along with the pointer, so a sample that ends inside a signature, such as
    // the two bytes of a JPEG, has to be refused rather than read past its end.
    const auto* header = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const char* type = SniffDocumentFormat(header, c.bytes.size());
    // A refusal is a null pointer, not an empty string, so the two outcomes need different checks.
    if (c.type) {
      ASSERT_NE(type, nullptr);
      EXPECT_STREQ(type, c.type);
    } else {
      EXPECT_EQ(type, nullptr);
    }
  }
}

}  // namespace
}  // namespace inkband::app
