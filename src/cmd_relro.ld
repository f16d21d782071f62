/* Places the command table's section beside the other data that is written
 * only by relocation, so that the loader makes it read-only with them. Its
 * rows hold the builders' addresses. Only the GNU linker honours this: other
 * linkers decide what is read-only after relocation by a section's name. */
SECTIONS
{
  __cmd : { KEEP (*(__cmd)) }
}
INSERT AFTER .data.rel.ro;
