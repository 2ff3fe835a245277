// Subtitle tracks as WebVTT: ASS/SSA times and events, SubRip cues, and the choice by address.
#include <gtest/gtest.h>

#include "server/media/stream_subtitle_format.hpp"
#include "server/media/subs.hpp"

namespace korvel_server::subs {
namespace {

// Pins the conversion of ASS/SSA and SubRip text to WebVTT, and the choice of format from an
// address. The ASS tests build up from a single time field, through whole event sections, to the
// Format line that decides which comma field holds what. The SubRip test runs one file of mixed
// cues through the converter. Input that yields no cue still gives a valid document, the bare
// header, which is_empty_webvtt recognises. Expected outputs are compared as whole strings, so
// blank lines and cue order count as well.
TEST(SubsAssTime, Fields) {
  // The length of the fraction decides its unit. One or two characters are hundredths, so .4 gives
  // 040 and .50 gives 500; from three on, the first three are milliseconds, so .3456 gives 345. A
  // plus sign counts as a character: .+5 is 050 but .+12 is 012. With extra colons the last three
  // parts are used, minutes above 59 are not carried into hours, and hours stop at the largest
  // 32-bit unsigned value.
  const std::pair<const char*, const char*> cases[] = {
      {"0:00:01.50", "00:00:01.500"},
      {"1:02:03.4", "01:02:03.040"},
      {"0:00:05", "00:00:05.000"},
      {"12:34:56.789", "12:34:56.789"},
      {"0:01:02.3456", "00:01:02.345"},
      {"123:00:00.00", "123:00:00.000"},
      {"0:75:00.00", "00:75:00.000"},
      {" \t0:00:02.10\xC2\xA0", "00:00:02.100"},
      {"1:2:3:4.5", "02:03:04.050"},
      {"+1:+02:+03.+5", "01:02:03.050"},
      {"0:00:01.+12", "00:00:01.012"},
      {"0:00:01.05", "00:00:01.050"},
      {"0:00:01.99", "00:00:01.990"},
      {"4294967295:0:0.0", "4294967295:00:00.000"},
      {"0:01", nullptr},
      {"0:00:01.", nullptr},
      {"0:00:0a.00", nullptr},
      {"-0:00:01.00", nullptr},
      {"0:00:01.5x0", nullptr},
      {"0:00:01.+", nullptr},
      {"0:00:01.é", nullptr},
      {"0:00:01.12é", nullptr},
      {"0: 00:01.00", nullptr},
      {"::01.00", nullptr},
      {"++1:00:01.00", nullptr},
      {"4294967296:0:0.0", nullptr},
      {"", nullptr},
  };
  for (const auto& [field, expected] : cases) {
    SCOPED_TRACE(field);
    auto got = ass_time_to_vtt(field);
    // A null expectation means the field must be refused outright, not turned into a zero time.
    if (expected) {
      EXPECT_EQ(got, std::optional<std::string>(expected));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

TEST(SubsAss, EventsBecomeCues) {
  // Section names match in any case, but of the event keywords only Dialogue and dialogue do. The
  // comma in "Hello, world" survives because Text is the last field and takes the rest of the
  // line. Override blocks go only when their brace is closed, and \h becomes a space.
  std::string ass =
      "\xEF\xBB\xBF[Script Info]\r\n"
      "Title: test\r\n"
      "[V4+ Styles]\r\n"
      "Format: Name, Fontname, Text, Start\r\n"  // a styles section's Format has no effect
      "Style: Default,Arial,20\r\n"
      "\r\n"
      "[EVENTS]\r\n"
      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
      "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\i1}Hello{\\i0}, world\\Nsecond line\r\n"
      "Comment: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,not shown\r\n"
      "Dialogue: 0,0:00:01.00,0:00:03.50,Default,,0,0,0,,{\\i1}Hello{\\i0}, world\\Nsecond line\r\n"  // repeat
      "dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,a < b & c > d\\hx\r\n"
      "DIALOGUE: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,wrong case\r\n"
      "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,{\\pos(1,2)}\r\n"  // nothing left: dropped
      "Dialogue: 0,bad,0:00:07.00,Default,,0,0,0,,bad start\r\n"
      "Dialogue: 0,0:00:08.00,0:00:09.00\r\n"  // too few fields
      "Dialogue: 0,0:00:10.00,0:00:11.00,Default,,0,0,0,,open { brace stays\\n  next  \r\n"
      "Dialogue: 0,0:00:12.00,0:00:13.00,Default,,0,0,0,,\\N\\N only \\n breaks \\N\r\n"
      "[Fonts]\r\n"
      "Dialogue: 0,0:00:20.00,0:00:21.00,Default,,0,0,0,,after the section\r\n";
  // Lines within a cue are trimmed and blank ones dropped, so the text made of breaks around
  // "only" and "breaks" keeps two lines. The repeated Dialogue line yields a single cue.
  EXPECT_EQ(ass_to_webvtt(ass),
            "WEBVTT\n\n"
            "00:00:01.000 --> 00:00:03.500\nHello, world\nsecond line\n\n"
            "00:00:04.000 --> 00:00:05.000\na &lt; b &amp; c &gt; d x\n\n"
            "00:00:10.000 --> 00:00:11.000\nopen { brace stays\nnext\n\n"
            "00:00:12.000 --> 00:00:13.000\nonly\nbreaks\n\n");
}

TEST(SubsAss, FieldPositionsFollowTheFormatLine) {
  // Text before Start and End: only its own field is taken, commas after it are not.
  std::string reordered =
      "[Events]\n"
      "format: Text, Start , END\n"
      "Dialogue: words,0:00:01.00,0:00:02.00,ignored\n";
  // Text is field 0 here, so the split must not let it swallow the times behind it; the surplus
  // fourth field is dropped.
  EXPECT_EQ(ass_to_webvtt(reordered), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nwords\n\n");
  // Without a Text name the last position is the text; without Start or End the defaults 1 and 2.
  std::string no_text = "[Events]\nFormat: Layer, A, B, C\nDialogue: 0,0:00:01.00,0:00:02.00,x,y\n";
  // Four names put the text at position 3. The line has five values, and the last two stay joined
  // as "x,y".
  EXPECT_EQ(ass_to_webvtt(no_text), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nx,y\n\n");
  // Before any Format line: Start 1, End 2, Text 9.
  std::string default_positions = "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,a,b,c,d,e,f,g,h\n";
  // Position 9 is reached after a to f fill positions 3 to 8, which leaves "g,h" as the text.
  EXPECT_EQ(ass_to_webvtt(default_positions), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\ng,h\n\n");
  // "FORMAT:" is not a Format line.
  std::string upper = "[Events]\nFORMAT: Text, Start, End\nDialogue: 0,0:00:01.00,0:00:02.00,a,b,c,d,e,f,g\n";
  // Had the upper-case line been honoured, the text would be field 0, the layer number "0",
  // instead of "g".
  EXPECT_EQ(ass_to_webvtt(upper), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\ng\n\n");
}

TEST(SubsAss, NothingUsableGivesTheHeaderAlone) {
  // The last input has a well-formed Dialogue line but no section header, so being inside [Events]
  // is required, not assumed.
  for (const char* text : {"", "[Script Info]\nTitle: x\n", "[Events]\nComment: 0,0:00:01.00,0:00:02.00,,,,,,,x\n",
                           "Dialogue: 0,0:00:01.00,0:00:02.00,,,,,,,outside events\n"}) {
    SCOPED_TRACE(text);
    auto vtt = ass_to_webvtt(text);
    EXPECT_EQ(vtt, "WEBVTT\n\n");
    EXPECT_TRUE(is_empty_webvtt(vtt));
  }
  EXPECT_FALSE(is_empty_webvtt("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nx\n\n"));
}

TEST(SubsSrt, CuesBecomeWebVtt) {
  // Fractions are padded on the right here, unlike in ASS: ",5" is 500 and ",25" is 250. Missing
  // hours become 00, and coordinates after the end time are ignored. The number 4 directly before
  // a timing line belongs to the next cue, not to the text above it. Cue 5 has no text and cue 6
  // no readable start, so both vanish, while the last cue needs no closing newline.
  std::string srt =
      "1\r\n"
      "00:00:01,000 --> 00:00:02,500\r\n"
      "<i>Hello</i> <font color=\"#ff0000\">red</font>\r\n"
      "<B>bold</B> & <3 -> 2\r\n"
      "\r\n"
      "2\r\n"
      "0:00:03,5 --> 0:00:04,25 X1:10 X2:20\r\n"
      "{\\an8}top line\r\n"
      "\r\n"
      "\r\n"
      "3\r\n"
      "00:05,000 --> 00:06,000\r\n"
      "no hours\r\n"
      "4\r\n"  // the next cue follows with no blank line
      "00:00:07.000 --> 00:00:08.000\r\n"
      "dot separator\r\n"
      "\r\n"
      "5\r\n"
      "00:00:09,000 --> 00:00:10,000\r\n"
      "\r\n"
      "6\r\n"
      "garbage --> 00:00:12,000\r\n"
      "bad time\r\n"
      "\r\n"
      "7\r\n"
      "01:00:00,000 --> 01:00:01,000\r\n"
      "last";
  // Italic and bold tags stay, lowercased, and the font tag goes but keeps its content. A "<" that
  // starts no tag, as in "<3", is escaped.
  EXPECT_EQ(srt_to_webvtt(srt),
            "WEBVTT\n\n"
            "00:00:01.000 --> 00:00:02.500\n<i>Hello</i> red\n<b>bold</b> &amp; &lt;3 -&gt; 2\n\n"
            "00:00:03.500 --> 00:00:04.250\ntop line\n\n"
            "00:00:05.000 --> 00:00:06.000\nno hours\n\n"
            "00:00:07.000 --> 00:00:08.000\ndot separator\n\n"
            "01:00:00.000 --> 01:00:01.000\nlast\n\n");
  EXPECT_EQ(srt_to_webvtt(""), "WEBVTT\n\n");
  EXPECT_EQ(srt_to_webvtt("not a subtitle file\n"), "WEBVTT\n\n");
}

}  // namespace
}  // namespace korvel_server::subs

namespace korvel_server::stream {
namespace {

TEST(SubsFormat, ByTheEndOfTheAddress) {
  // The query and fragment are cut off before the ending is compared, without regard to case. So
  // ru.vtt?x=.ass is Vtt, and get?file=a.ass is Unknown because its path ends in "get". The ".vt"
  // row covers text shorter than an extension.
  const std::pair<const char*, SubtitleFormat> cases[] = {
      {"https://h.example/s/ru.vtt", SubtitleFormat::Vtt},
      {"https://h.example/s/ru.VTT?x=1", SubtitleFormat::Vtt},
      {"https://h.example/s/ru.vtt?x=.ass", SubtitleFormat::Vtt},
      {"https://h.example/s/sub.ASS?token=1", SubtitleFormat::Ass},
      {"https://h.example/s/sub.SSA", SubtitleFormat::Ass},
      {"https://h.example/s/sub.ass#t=1", SubtitleFormat::Ass},
      {"https://h.example/s/sub.srt", SubtitleFormat::Srt},
      {"https://h.example/get?file=a.ass", SubtitleFormat::Unknown},
      {"https://h.example/s/sub", SubtitleFormat::Unknown},
      {"", SubtitleFormat::Unknown},
      {".vt", SubtitleFormat::Unknown},
      {".vtt", SubtitleFormat::Vtt},
  };
  for (const auto& [address, expected] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(subtitle_format(address), expected);
  }
}

}  // namespace
}  // namespace korvel_server::stream
