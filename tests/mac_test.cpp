// MAC address text: the byte form to text and the text to the byte form.
#include <gtest/gtest.h>

#include <string>

#include "tarvo.h"

namespace {

// Checks mac_addr_n2a, which writes six bytes as colon-separated hex, and mac_addr_a2n, which
// reads such text back and returns 0 or -1. The reading direction stores bytes as it goes and cuts
// its input at the colons, so the tests look at the output after failures and at the changed text
// too.
TEST(MacTest, BytesToText) {
  struct {
    unsigned char mac[6];
    const char *text;
  } cases[] = {
      {{0x00, 0x22, 0x33, 0x44, 0x55, 0x66}, "00:22:33:44:55:66"},
      {{0x0a, 0x0b, 0x0c, 0xde, 0xad, 0xff}, "0a:0b:0c:de:ad:ff"},
  };
  for (const auto &c : cases) {
    char text[19];
    // The address takes 17 characters and a terminator, indices 0 to 17, so index 18 must keep its
    // Z.
    memset(text, 'Z', sizeof text);
    mac_addr_n2a(text, c.mac);
    EXPECT_STREQ(c.text, text);
    EXPECT_EQ('Z', text[18]) << "written past 18 bytes";
  }
}

TEST(MacTest, TextToBytes) {
  // Equals the fill put into mac before the call, so a 77 in an expected result marks a byte that
  // was not written.
  const char *const untouched = "\x77\x77\x77\x77\x77\x77";
  struct {
    const char *text;
    int result;
    const char *bytes;  // the six output bytes afterwards
  } cases[] = {
      {"00:22:33:44:55:66", 0, "\x00\x22\x33\x44\x55\x66"},
      {"A:b:0C:0xd:+e:0f", 0, "\x0a\x0b\x0c\x0d\x0e\x0f"},
      {" 1g:2:3:4:5:6", 0, "\x01\x02\x03\x04\x05\x06"},
      {"aa:bb:cc:dd:ee:ff:", 0, "\xaa\xbb\xcc\xdd\xee\xff"},
      {"aa:bb:cc:dd:ee:ff:zz:100", 0, "\xaa\xbb\xcc\xdd\xee\xff"},
      {"-0:0x:0xg:00000000ff:1:2", 0, "\x00\x00\x00\xff\x01\x02"},
      {"aa:bb:cc:dd:ee", -1, "\xaa\xbb\xcc\xdd\xee\x77"},
      {"aa:bb:cc:dd:ee:", -1, "\xaa\xbb\xcc\xdd\xee\x77"},
      {"aa::bb:cc:dd:ee", -1, "\xaa\x77\x77\x77\x77\x77"},
      {"aa: :bb:cc:dd:ee", -1, "\xaa\x77\x77\x77\x77\x77"},
      {"aa:-:bb:cc:dd:ee", -1, "\xaa\x77\x77\x77\x77\x77"},
      {"100:0:0:0:0:0", -1, untouched},
      {"-1:0:0:0:0:0", -1, untouched},
      {"aabbccddeeff", -1, untouched},
      {"100000000:0:0:0:0:0", -1, untouched},
      {"-100000001:0:0:0:0:0", -1, untouched},
      {"aa-bb-cc-dd-ee-ff", -1, "\xaa\x77\x77\x77\x77\x77"},
      {"", -1, untouched},
      {"g0:1:2:3:4:5", -1, untouched},
  };
  for (const auto &c : cases) {
    // A writable copy, because the call puts terminators into the text.
    std::string text = c.text;
    unsigned char mac[6];
    memset(mac, 0x77, sizeof mac);
    EXPECT_EQ(c.result, mac_addr_a2n(mac, text.data())) << c.text;
    // Compares six bytes by length, since a 00 byte would end a C string comparison early.
    EXPECT_EQ(std::string(c.bytes, 6), std::string(reinterpret_cast<char *>(mac), 6)) << c.text;
  }
}

TEST(MacTest, TextIsCutAtTheColonsReached) {
  struct {
    const char *before;
    // The first literal is split after its zeros because "\022" would be read as one octal
    // character.
    std::string after;
  } cases[] = {
      {"00:22:33:44:55:66", std::string("00\0" "22\0" "33\0" "44\0" "55\0" "66", 17)},
      {"aa:bb:cc:dd:ee:ff:zz:100", std::string("aa\0bb\0cc\0dd\0ee\0ff\0zz:100", 24)},
      // A failed piece's own colon is cut too, later ones are not.
      {"aa:1ff:bb:cc", std::string("aa\0" "1ff\0" "bb:cc", 12)},
  };
  for (const auto &c : cases) {
    std::string text = c.before;
    unsigned char mac[6];
    mac_addr_a2n(mac, text.data());
    EXPECT_EQ(c.after, text) << c.before;
  }
}

}  // namespace
