// The pcap file format (version 2.4, microsecond stamps, host byte order)
// and the nlmon cooked header.
#include "pcap_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "write_all.h"

namespace {

constexpr uint32_t PCAP_MAGIC = 0xa1b2c3d4;
constexpr uint32_t SNAPLEN = 262144;
constexpr uint32_t LINKTYPE_NETLINK = 253;
constexpr uint16_t ARPHRD_NETLINK_TYPE = 824;
constexpr uint16_t PACKET_HOST_TYPE = 0;      // received by this program
constexpr uint16_t PACKET_OUTGOING_TYPE = 4;  // sent by this program

struct file_header {
  uint32_t magic;
  uint16_t version_major, version_minor;
  int32_t thiszone;
  uint32_t sigfigs, snaplen, linktype;
};

struct record_header {
  uint32_t ts_sec, ts_usec, incl_len, orig_len;
};

// The cooked header: packet type, link-layer address type, address length,
// eight address bytes and the netlink protocol, the numbers in network byte
// order.
constexpr size_t COOKED_HEADER_SIZE = 16;

void put_be16(char *at, uint16_t v) {
  at[0] = static_cast<char>(v >> 8);
  at[1] = static_cast<char>(v & 0xff);
}

}  // namespace

bool pcap_open(pcap_writer *w, const char *path, std::string *why) {
  w->path = path;
  w->failed = false;
  w->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (w->fd < 0) {
    *why = std::string("cannot write the capture ") + path + ": " + strerror(errno);
    return false;
  }
  file_header h = {PCAP_MAGIC, 2, 4, 0, 0, SNAPLEN, LINKTYPE_NETLINK};
  if (!write_all(w->fd, &h, sizeof h)) {
    *why = std::string("cannot write the capture ") + path + ": " + strerror(errno);
    close(w->fd);
    w->fd = -1;
    return false;
  }
  return true;
}

void pcap_write(pcap_writer *w, bool outgoing, const void *messages, size_t len) {
  if (w->fd < 0) return;
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  size_t total = COOKED_HEADER_SIZE + len;
  size_t kept = total < SNAPLEN ? total : SNAPLEN;
  record_header r = {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec / 1000),
                     static_cast<uint32_t>(kept), static_cast<uint32_t>(total)};
  // One write per record, so that a reader never sees half of one.
  std::vector<char> record(sizeof r + kept, 0);
  memcpy(record.data(), &r, sizeof r);
  char *cooked = record.data() + sizeof r;
  put_be16(cooked, outgoing ? PACKET_OUTGOING_TYPE : PACKET_HOST_TYPE);
  put_be16(cooked + 2, ARPHRD_NETLINK_TYPE);
  put_be16(cooked + 14, NETLINK_GENERIC);
  memcpy(cooked + COOKED_HEADER_SIZE, messages, kept - COOKED_HEADER_SIZE);
  if (!write_all(w->fd, record.data(), record.size())) w->failed = true;
}

bool pcap_close(pcap_writer *w) {
  if (w->fd < 0) return !w->failed;
  if (close(w->fd) != 0) w->failed = true;
  w->fd = -1;
  return !w->failed;
}
