// The command lines that clients send to the host daemon: cutting a client's
// byte stream into lines, and a line into words.
#ifndef TARVO_TOOLS_TARVOD_LINE_H
#define TARVO_TOOLS_TARVOD_LINE_H

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

// The longest line a client may send, its line feed not counted.
constexpr size_t LINE_MAX_BYTES = 4096;
// The most words a line may hold.
constexpr size_t LINE_MAX_WORDS = 64;

// Splits one line (without its line feed; a trailing carriage return is
// dropped) into words. Spaces and tabs separate words; a double-quoted part
// may hold them and its quotes are removed, so "a b" is one word and "" an
// empty one. Returns false, with the reason in why, for an open quote or
// more than LINE_MAX_WORDS words.
bool split_words(std::string line, std::vector<std::string> *words, std::string *why);

// What line_reader found at the end of a line.
enum line_kind {
  LINE_WHOLE,     // a line of at most LINE_MAX_BYTES bytes, without zero bytes
  LINE_TOO_LONG,  // more than LINE_MAX_BYTES bytes; reported once, its bytes dropped
  LINE_HAS_ZERO,  // a zero byte inside the line; its bytes dropped
};

// Cuts a stream of bytes into lines ended by a line feed. It holds at most
// LINE_MAX_BYTES bytes of a line, whatever the client sends.
class line_reader {
 public:
  // Feeds len bytes. For each line they end, calls on_line(kind, text) with
  // the line's text for LINE_WHOLE (empty otherwise); a line too long is
  // reported as soon as it is, not at its line feed. Stops and returns false
  // as soon as on_line returns false; true otherwise.
  template <class F>
  bool feed(const char *data, size_t len, F &&on_line) {
    while (len > 0) {
      const char *feed_end = static_cast<const char *>(memchr(data, '\n', len));
      size_t part = feed_end ? static_cast<size_t>(feed_end - data) : len;
      if (!skipping_) {
        // Up to one byte beyond the limit, which makes the line too long.
        size_t take = part < LINE_MAX_BYTES + 1 - length_ ? part : LINE_MAX_BYTES + 1 - length_;
        if (!zero_ && memchr(data, '\0', take) != nullptr) {
          zero_ = true;
          line_.clear();
        }
        if (!zero_) line_.append(data, take);
        length_ += take;
        if (length_ > LINE_MAX_BYTES) {
          end_line();
          skipping_ = true;
          if (!on_line(LINE_TOO_LONG, std::string())) return false;
        }
      }
      if (feed_end == nullptr) break;
      bool reported = skipping_;
      line_kind kind = zero_ ? LINE_HAS_ZERO : LINE_WHOLE;
      std::string text = end_line();
      if (!reported && !on_line(kind, text)) return false;
      data = feed_end + 1;
      len -= part + 1;
    }
    return true;
  }

  // At the end of the stream: a last line without its line feed is still a
  // line. Calls on_line for it, if there is one.
  template <class F>
  void finish(F &&on_line) {
    bool pending = length_ > 0 && !skipping_;
    line_kind kind = zero_ ? LINE_HAS_ZERO : LINE_WHOLE;
    std::string text = end_line();
    if (pending) on_line(kind, text);
  }

 private:
  // Forgets the line and returns its text (empty when it held a zero byte).
  std::string end_line() {
    std::string text;
    if (!zero_) text.swap(line_);
    line_.clear();
    length_ = 0;
    skipping_ = zero_ = false;
    return text;
  }
  std::string line_;
  size_t length_ = 0;
  bool skipping_ = false, zero_ = false;
};

#endif
