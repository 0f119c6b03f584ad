#include "coding.h"
#include "velko.h"

namespace velko {

// The header of a dictionary, as it lies at the start of the header chunk
// (little-endian; the bytes after 20 are kept but not interpreted):
//
//   offset size field
//        0    4 nrec          records; the fixed slot count of a hashed file
//        4    2 rec_len       slot length in bytes
//        6    2 data_off      offset of the data area within a slot
//        8    2 org           1 sequential, 3 hashed, 5 keyed
//       10    2 hash_method
//       12    2 probe_method
//       14    2 nindex        secondary indexes; indexes 0 to nindex exist
//       16    2 nfield        fields
//       18    2 flags         bit 0: slot 0 is a header slot

std::int32_t Dictionary::nrec() const
{
    return coding::get32(header + 0);
}
std::int16_t Dictionary::rec_len() const
{
    return coding::get16(header + 4);
}
std::int16_t Dictionary::data_off() const
{
    return coding::get16(header + 6);
}
std::int16_t Dictionary::org() const
{
    return coding::get16(header + 8);
}
std::int16_t Dictionary::hash_method() const
{
    return coding::get16(header + 10);
}
std::int16_t Dictionary::probe_method() const
{
    return coding::get16(header + 12);
}
std::int16_t Dictionary::nindex() const
{
    return coding::get16(header + 14);
}
std::int16_t Dictionary::nfield() const
{
    return coding::get16(header + 16);
}
std::int16_t Dictionary::flags() const
{
    return coding::get16(header + 18);
}

} // namespace velko
