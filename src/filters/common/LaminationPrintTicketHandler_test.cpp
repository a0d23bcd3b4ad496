/*
 * Checks the laminator handler against ticket fixtures, some of them edited before reading. The
 * read cases cover known, unknown and missing features, the write cases the order of the features,
 * a round trip and refused values, and the last test the trace text.
 */
#include "filters/common/LaminationPrintTicketHandler.h"

#include <vector>

#include "filters/common/FilterTicket_testhelper.h"

namespace {

using LaminationPrintTicketHandlerTest = FilterTicketTest;

TEST_F(LaminationPrintTicketHandlerTest, ReadsStationsAndDebow) {
  // JobTicket.xml holds "BothSides", "Side2" and "ON".
  const struct {
    // A failed read keeps what was read before it: with no "JobDebowCard" both stations stay at 3
    // and 2. The "on" case shows that option texts are compared with case, as it reads as 0 with
    // S_OK.
    const char* fixture;
    std::vector<TicketEdit> edits;
    HRESULT hr;
    LONG station1, station2, debow;
  } cases[] = {
      {"JobTicket.xml", {}, S_OK, 3, 2, 1},
      {"JobTicket.xml", {{u"JobLamination2Options", nullptr}}, kNotFound, 3, 0, 0},
      {"JobTicket.xml", {{u"JobDebowCard", nullptr}}, kNotFound, 3, 2, 0},
      {"JobTicket.xml", {{u"JobLamination2Options", u"Side9"}}, S_OK, 3, 0, 1},
      {"JobTicket.xml", {{u"JobDebowCard", u"on"}}, S_OK, 3, 2, 0},
      {"JobTicket.xml", {{u"JobLamination1Options", u"Side1twice"}}, S_OK, 4, 2, 1},
      {"UnlistedTicket.xml", {}, kNotFound, 0, 0, 0},  // station 1 unknown: nothing else read
      {"EmptyTicket.xml", {}, kNotFound, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // Each case loads its own ticket, so the edits of one do not reach the next.
    CComPtr<IXMLDOMDocument2> ticket = LoadTicket(c.fixture);
    LaminationPrintTicketHandler handler(ticket);
    ApplyEdits(handler, c.edits);
    // The 9s show that Read clears the record first, as even the failing cases end with 0 in what
    // was not read.
    LaminationSettings settings{9, 9, 9};
    EXPECT_EQ(handler.Read(&settings), c.hr) << c.fixture;
    EXPECT_EQ(settings._station1Option, c.station1);
    EXPECT_EQ(settings._station2Option, c.station2);
    EXPECT_EQ(settings._debowCard, c.debow);
  }
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  EXPECT_EQ(LaminationPrintTicketHandler(ticket).Read(nullptr), E_POINTER);
}

TEST_F(LaminationPrintTicketHandlerTest, WritesTheThreeFeaturesLast) {
  CComPtr<IXMLDOMDocument2> ticket = LoadTicket("JobTicket.xml");
  LaminationPrintTicketHandler handler(ticket);
  const LaminationSettings settings{3, 0, 1};
  ASSERT_EQ(handler.Write(&settings), S_OK);
  // The XPath condition picks the last three features of the ticket, so this checks both that they
  // stand at the end and in which order.
  EXPECT_EQ(Names(ticket, u"/psf:PrintTicket/psf:Feature[position() > last() - 3]"),
            (std::vector<std::u16string>{u"ns0000:JobLamination1Options", u"ns0000:JobLamination2Options",
                                         u"ns0000:JobDebowCard"}));
  EXPECT_EQ(Names(ticket, u"/psf:PrintTicket/psf:Feature[position() > last() - 3]/psf:Option"),
            (std::vector<std::u16string>{u"ns0000:BothSides", u"ns0000:Donotapply", u"ns0000:ON"}));
  LaminationSettings read;
  EXPECT_EQ(LaminationPrintTicketHandler(ticket).Read(&read), S_OK);
  EXPECT_EQ(read._station1Option, 3);
  EXPECT_EQ(read._station2Option, 0);
  EXPECT_EQ(read._debowCard, 1);

  // Each record has a value out of range in one field. The 5 is the edge case: it is inside the
  // option array but names no option.
  const LaminationSettings outOfRange[] = {{6, 0, 0}, {0, -1, 0}, {0, 0, 2}, {5, 0, 0}, {0, 5, 1}};
  for (const LaminationSettings& s : outOfRange) {
    // Comparing the whole document shows that nothing was written before the refusal, even when
    // only the last value is wrong.
    const std::u16string before = DocumentXml(ticket);
    EXPECT_EQ(handler.Write(&s), E_INVALIDARG) << s._station1Option << " " << s._station2Option << " " << s._debowCard;
    EXPECT_EQ(DocumentXml(ticket), before);
  }
  EXPECT_EQ(handler.Write(nullptr), E_POINTER);
}

TEST(LaminationSettingsText, NamesTheOptions) {
  EXPECT_EQ(LaminationSettingsText({3, 2, 1}), u"_debowCard: ON; _Station1Option: BothSides; _Station2Option: Side2");
  // The 5 and the 9 take different ways: the empty slot has its own text, any other unknown number
  // falls back to the first option.
  EXPECT_EQ(LaminationSettingsText({5, 9, 0}),
            u"_debowCard: OFF; _Station1Option: InvalidOption; _Station2Option: Donotapply");
}

}  // namespace
