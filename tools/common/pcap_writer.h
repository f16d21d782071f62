// Captures of netlink messages as pcap files with the netlink link type
// (LINKTYPE_NETLINK, 253), which Wireshark and tshark decode natively: each
// record is the 16-byte cooked header that Linux's nlmon device gives,
// followed by the messages as they travelled.
#ifndef TARVO_TOOLS_PCAP_WRITER_H
#define TARVO_TOOLS_PCAP_WRITER_H

#include <stddef.h>

#include <string>

struct pcap_writer {
  int fd = -1;
  bool failed = false;  // a record could not be written
  std::string path;
};

// Creates (or empties) the file at path and writes the file header. Returns
// true, or false with the reason in why.
bool pcap_open(pcap_writer *w, const char *path, std::string *why);

// Appends one record: len bytes of netlink messages of the generic-netlink
// protocol, sent by this program (outgoing) or received by it, stamped with
// the current time. A record that cannot be written sets failed; later
// records are still tried.
void pcap_write(pcap_writer *w, bool outgoing, const void *messages, size_t len);

// Closes the file. Returns false when a record or the file itself could not
// be written.
bool pcap_close(pcap_writer *w);

#endif
