// The data base library: records and operations.
//
// Data files are arrays of fixed-length record slots described by a
// dictionary file beside each data file (path + ".d"); indexes are B-trees in
// one index file beside it (path + ".i"). Data bases are registered in a
// database registry under the library home directory, their logical files in
// a logical file table beside it, and operations on logged logical files are
// appended to the database's transaction log.
//
// Every failing operation records its failure in the error state (dseterr)
// and returns its failure value: 0, -1 or null. Nothing is thrown.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velko {

// ---------------------------------------------------------------------------
// Fixed values of the file formats and of the library
// ---------------------------------------------------------------------------

// File organizations (dictionary header `org`).
enum : std::int16_t { ORG_SEQUENTIAL = 1, ORG_HASHED = 3, ORG_KEYED = 5 };

// Access bits of a FileControlBlock (`access`) and the wants of dvalid.
enum : std::uint8_t { ACC_READ = 1, ACC_WRITE = 2, ACC_UPDATE = 4, ACC_APPEND = 8 };
enum : int { WANT_NONE = 0, WANT_READ = 1, WANT_WRITE = 2, WANT_INDEX = 16 };

// Slot status bytes.
enum : unsigned char { SLOT_UNUSED = 0, SLOT_ACTIVE = 'a', SLOT_DELETED = 'd' };

constexpr int MAX_KEY_PARTS = 8; // key parts of one index
constexpr int KEY_AREA = 256;    // the find driver's key work areas
constexpr int NODE_SIZE = 512;   // one block of an index file
// The last node whose 512 bytes lie within a 32-bit file position; a pointer
// beyond it is past the end of any index file.
constexpr std::int32_t MAX_INDEX_NODE = INT32_MAX / NODE_SIZE;
constexpr int SEARCH_AREA = 260;   // search entry work area (4 + 256)
constexpr int DICT_HEADER = 100;   // dictionary header area
constexpr int FIELD_RECORD = 32;   // dictionary field record
constexpr int INDEX_RECORD = 16;   // dictionary index record
constexpr int DICT_FORMAT = 2;     // dictionary format number
constexpr int CANON_PATH = 80;     // canonical path area (79 characters)
constexpr int INDEX_PATH = 256;    // index path area
constexpr int ERR_NAME = 40;       // characters of a name kept by dseterr
constexpr int MAX_KEPT_LOCKS = 35; // the lock list of the B-tree reader

// Error codes (the message table holds their texts).
enum : std::int16_t {
    DE_NOFCB = 1001,      // no available file control blocks
    DE_OPEN = 1002,       // can't open `%s' [%s]
    DE_NODICT = 1003,     // can't find dictionary for `%s'
    DE_CREATE = 1004,     // can't create `%s' [%s]
    DE_MODE = 1005,       // invalid file access mode `%s'
    DE_DICTFMT = 1006,    // invalid dictionary format
    DE_KEYMEM = 1007,     // no memory for key lists
    DE_NOTOPEN = 1008,    // file not open
    DE_NOTFOUND = 1009,   // record not found
    DE_NOREAD = 1010,     // `%s' not opened for reading
    DE_EOF = 1011,        // eof encountered
    DE_FULL = 1012,       // file full
    DE_NOWRITE = 1013,    // `%s' not opened for writing
    DE_NOCUR = 1014,      // no current record
    DE_KEYCHG = 1015,     // key change not allowed
    DE_INACTIVE = 1016,   // record `%ld' not active
    DE_RECNO = 1017,      // invalid record number
    DE_IO = 1018,         // i/o error on `%s' [%s]
    DE_FLDSPACE = 1019,   // no space for field list
    DE_BUSY = 1020,       // file busy
    DE_MAKEIDX = 1021,    // can't make index for `%s' [%s]
    DE_NOIDX = 1022,      // can't find index for `%s'
    DE_NOFIELD = 1023,    // field `%s' is not in dictionary
    DE_OPENMEM = 1024,    // not enough memory to open file `%s'
    DE_PRIMARY = 1025,    // primary key not indexed
    DE_INDEXNO = 1026,    // invalid index number
    DE_NOTINDEXED = 1027, // file `%s' is not indexed
    DE_INCONS = 1028,     // file %s, index #%ld is inconsistent
    DE_EMPTYFL = 1029,    // empty field list specified
    DE_NOFL = 1030,       // no field list specified
    DE_RECMEM = 1031,     // no memory for record buffer
    DE_BOF = 1032,        // beginning of file reached
    DE_SEQ = 1033,        // previous call cancelled sequence
    DE_DICTWR = 1034,     // dictionary write not allowed
    DE_DICTMEM = 1035,    // not enough memory to open dictionary
    DE_DICTRD = 1036,     // dictionary read error [%s]
    DE_NODBNAME = 1037,   // data base name not defined
    DE_LFNOTFOUND = 1038, // logical file name %s not found
    DE_MULTILOG = 1039,   // multiple log files not allowed
    DE_LOGWRITE = 1040,   // transaction log file write error [%s]
    DE_LOGSEEK = 1041,    // transaction log file seek error [%s]
    DE_DBNOTFOUND = 1042, // data base %s not found
    DE_LFFORMAT = 1043,   // logical file name %s has invalid format
    DE_CONFLICT = 1044,   // name conflict with local file %s and logical file
    DE_LOCK = 1045,       // lock on file %s failed [%s]
};

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// One field of a record, from a 32-byte field record of the dictionary.
struct FieldDescriptor {
    char name[16]; // at most 15 bytes, then NUL bytes
    std::int16_t type;
    std::int16_t length;
    std::int16_t offset;
    std::int16_t flag1;
    std::int16_t count;
    std::int16_t elem_len;
    std::int16_t flag2;
    std::int16_t aux2;
    std::int16_t aux1;
    std::int16_t flag3;
};

// The 16 bytes of an index record: up to eight field numbers counted from 1.
struct IndexDefinition {
    std::int16_t field[MAX_KEY_PARTS];
};

// One component of an index key.
struct KeyPart {
    std::int16_t length;
    std::int16_t offset; // from the start of the record's data area
    std::int16_t type;
    std::int16_t count;
    std::int16_t elem_len;
};

// A dictionary in memory: the header chunk as read, in a zeroed 100-byte
// area, then the fields (field 1 first) and the indexes (index 0 first).
struct Dictionary {
    unsigned char header[DICT_HEADER];
    FieldDescriptor* fields;
    IndexDefinition* indexes;
    // The dictionary file that was read (device and inode; 0 when unknown).
    std::uint64_t file_dev;
    std::uint64_t file_ino;

    // Header fields, decoded from their offsets in `header`.
    std::int32_t nrec() const;
    std::int16_t rec_len() const;
    std::int16_t data_off() const;
    std::int16_t org() const;
    std::int16_t hash_method() const;
    std::int16_t probe_method() const;
    std::int16_t nindex() const;
    std::int16_t nfield() const;
    std::int16_t flags() const;
};

// One operating-system handle per canonical path, shared by every block
// that opened the file.
struct SharedHandle {
    int fd;
    char path[CANON_PATH]; // canonical: drive, full directory, upper case, '\'
    std::int16_t mode;     // 0 read-only, 2 read-write
    std::int16_t uses;
    SharedHandle* next;
};

// One entry of a field list of the record transfer.
struct FieldTransfer {
    std::int16_t length;
    std::int16_t slot_off; // from the slot's first byte, status byte included
    std::int16_t rec_off;  // in the caller's record
};

// The record of one open data file.
struct FileControlBlock {
    char* path; // as handed to dopen, without extension
    int fd;     // data file handle, refreshed from data_handle by dvalid
    std::int16_t rec_len;
    std::int16_t data_off;
    std::int32_t nrec;
    Dictionary* dict;
    FieldTransfer** field_list; // null-terminated; entries in one block
    unsigned char* rec_buf;     // rec_len bytes
    unsigned char* key_buf;     // the largest entry length of the indexes
    std::uint8_t access;        // ACC_* bits
    std::int16_t delivered;
    std::int32_t cur_rec;
    std::int32_t probe_step;
    std::int32_t probe_count;
    std::int32_t probe_limit;
    std::uint16_t flags; // bit 0: slot 0 is a header slot
    std::int16_t org;
    std::int16_t hash_method;
    std::int16_t probe_method;
    std::int16_t nindex;
    KeyPart** key_lists; // nindex + 1 references into one block of parts
    int idx_fd;          // index file handle, refreshed by dvalid
    std::int16_t cur_index;
    std::int16_t keys_per_node;
    std::int16_t entry_len;
    std::int32_t cursor_node;
    unsigned char* node_copy; // NODE_SIZE bytes, with an index file only
    std::int16_t cursor_pos;
    KeyPart* cur_keys;
    FileControlBlock* next;
    SharedHandle* data_handle;
    SharedHandle* index_handle;
    std::uint8_t logging;
    char* db_name;
    char* lfile_name;
    std::uint16_t ident; // open-file identifier in the transaction log
};

// The last error of the library.
struct ErrorState {
    std::int16_t code;
    std::int16_t cls;
    char name[ERR_NAME + 1];
    std::int32_t number;
    bool pending;
};

// One record of the database registry (212 data bytes).
struct DatabaseEntry {
    char name[32];
    char unused[64];
    char directory[45];
    char logpath[71];
};
static_assert(sizeof(DatabaseEntry) == 212);

// One record of the logical file table (200 data bytes).
struct LogicalFileEntry {
    char database[32];
    char logical[32];
    char unused[64];
    char path[71];
    char logging;
};
static_assert(sizeof(LogicalFileEntry) == 200);

// True when the file keeps an index file: keyed, or with secondary indexes.
inline bool has_indexes(const FileControlBlock* f)
{
    return f->org == ORG_KEYED || f->nindex > 0;
}

// ---------------------------------------------------------------------------
// Byte blocks
// ---------------------------------------------------------------------------

void clrb(void* area, std::size_t count);
void movb(void* dst, const void* src, std::size_t count);

// ---------------------------------------------------------------------------
// Error state and messages
// ---------------------------------------------------------------------------

// The message buffer of derrmsg (159 characters and the NUL): it holds every
// message whole, the longest text of the table with a 40-character name and
// the longest system error text (115 characters in all here), with room to
// spare.
constexpr int ERR_MSG = 160;

void dseterr(std::int16_t cls, std::int16_t code, const char* name, std::int32_t number);
std::int16_t derror();
const char* derrmsg();
// The system error number the current error carries, 0 when it carries none.
std::int32_t derrsys();
std::int16_t dostoerrno(std::int16_t doscode);
const ErrorState* derrstate();
// The library's formatter: conversions c, s, d and ld with "-", "0" and a
// width. Never writes more than `size` bytes, the terminating NUL included.
void ftnirps(char* out, std::size_t size, const char* fmt, ...);

// ---------------------------------------------------------------------------
// File control blocks, shared handles, open and close
// ---------------------------------------------------------------------------

// Symbolic links: modes r, u and a open the data file and the index file a
// link names, and so does the dictionary's read; mode w empties the files
// links name, and refuses a link to nothing (1004, EEXIST), since its
// create would make a file where the link points. A missing index file is
// created exclusively: a link to nothing under its name fails the open
// (1004). The log (tlopen) follows links; usrzero refuses a lock registry
// that is a link. Every open takes regular files only, and refuses FIFOs,
// directories, sockets and devices at once without waiting; only a log may
// be a character device.
FileControlBlock* dopen(const char* path, const char* mode);
// dopen with mode "r" that creates nothing: a missing index file stays
// missing and the block's indexes read as empty (no index handle).
FileControlBlock* dopenr(const char* path);
int dclose(FileControlBlock* f);
std::int32_t dnrec(FileControlBlock* f);
int dvalid(FileControlBlock* f, int want);

// The open of a file that the caller made ahead, as hmake would make it: the
// handle (mode 0 read-only, 2 read-write), or -1 and the error number of the
// failure.
struct OpenedAhead {
    int fd;
    std::int16_t mode;
    int error;
};
// With ahead, a new SharedHandle takes that handle, or fails with that
// error, instead of opening the file; a handle ahead that is not taken is
// closed.
SharedHandle* hopen(const char* path, int want, const OpenedAhead* ahead = nullptr);
SharedHandle* hmake(const char* path, int want, const char* canon,
                    const OpenedAhead* ahead = nullptr);
int hfd(SharedHandle* h);
int hclose(int fd);
// Canonical path of a DOS path into out (CANON_PATH bytes); 1, or 0 with the
// error recorded.
int hcanon(const char* path, char* out);

FileControlBlock* dalloc();
int dfree(FileControlBlock* f);
int dopenx(FileControlBlock* f, const char* mode);
int dopenxr(FileControlBlock* f); // dopenr's: 0 when the index file is missing
int dmakex(const char* ipath, bool anew = false);

// The open list and the handle list (newest first).
FileControlBlock* dopenlist();
SharedHandle* dhandlelist();

// The lock layer: a data file is locked exclusively, without waiting;
// region locks are granted at once.
int dlockf(FileControlBlock* f);
int dlockall(FileControlBlock* f);
int dunlockf(FileControlBlock* f);
// How long (seconds) an open for update, writing or appending waits for a
// file that another process holds with dlockall; 5 at the start, 0: no wait.
void dsetwait(int seconds);
int dlockr(FileControlBlock* f, int mode, std::int32_t length);
// dlockr of the region at byte position pos of the index file.
int dlockrat(FileControlBlock* f, int mode, std::int64_t pos, std::int32_t length);
// Tests watch the region locks: called with the block, the mode, the file
// position of the index file and the length of every dlockr.
using LockObserver = void (*)(FileControlBlock* f, int mode, std::int64_t pos, std::int32_t length);
void dlockr_observe(LockObserver observer);

// Reads from mappings (see host.h): a program that keeps the disposition of
// SIGBUS as it is from now on promises so here, and the library then looks
// at its bus error handler once instead of once in every operation that
// reads from a mapping (one system call per operation saved: most of a scan
// step's cost). A program that installs a SIGBUS handler after this call
// would receive the bus errors of the library's copies from a file another
// program cut shorter.
void dsigfix();

// ---------------------------------------------------------------------------
// Dictionaries, key lists and index selection
// ---------------------------------------------------------------------------

Dictionary* dt_open(const char* path, const char* mode);
Dictionary* dtopen(const char* name, const char* mode);
void dtclose(Dictionary* d);
int dtacces(const Dictionary* d);
const Dictionary* dtfindh(const Dictionary* d);
const std::int16_t* dtfindk(const Dictionary* d, int k);
const FieldDescriptor* dtfindn(const Dictionary* d, int n);
int dtload(FileControlBlock* f);
int dtkeys(const Dictionary* d, KeyPart* list, int k);
int dseti(std::int16_t k, FileControlBlock* f);
// The selection core of dseti, without its checks: selects index k and
// returns its entry length.
int dseticore(std::int16_t k, FileControlBlock* f);

// ---------------------------------------------------------------------------
// Record slots and record transfer
// ---------------------------------------------------------------------------

std::int32_t dseek(FileControlBlock* f, std::int32_t r, int must_exist);
// The byte position of the slot of record r, or -1 when r has no slot.
std::int64_t dslotpos(const FileControlBlock* f, std::int32_t r);
int dgetslot(FileControlBlock* f, std::int32_t r);
int dputslot(FileControlBlock* f, std::int32_t r);
// direction 'f' out of the record buffer, 'i' into it.
void dxfer(FileControlBlock* f, void* rec, char direction);
std::int32_t dread(void* rec, std::int32_t r, FileControlBlock* f);
// The delivery of dread for the slot of r already in the record buffer.
std::int32_t ddeliver(void* rec, std::int32_t r, FileControlBlock* f);
std::int32_t dwrite(const void* rec, std::int32_t r, FileControlBlock* f);
int dseqchk(FileControlBlock* f);

// The slots of a data file counted by status (dcount).
struct SlotCounts {
    std::int64_t size = 0;  // bytes of the data file
    std::int64_t slots = 0; // slots in it, the header slot not counted
    std::int64_t active = 0;
    std::int64_t deleted = 0;
    std::int64_t unused = 0; // status 0: never written
    std::int64_t other = 0;  // any other status byte
    std::int32_t tail = 0;   // bytes of a last slot cut short; 0 when whole
};
int dcount(FileControlBlock* f, SlotCounts* c);

// ---------------------------------------------------------------------------
// Finds
// ---------------------------------------------------------------------------

std::int32_t dloc(FileControlBlock* f, std::int16_t k, int type);
std::int32_t dfindk(void* rec, FileControlBlock* f);
std::int32_t dfind(void* rec, FileControlBlock* f);
std::int32_t dfindn(void* rec, FileControlBlock* f);
// The key hash of a hashed file over m key bytes (method 0 or 2; 0 for any
// other method), made non-negative where negation allows.
std::int32_t dhash(const unsigned char* key, int m, int method);

// ---------------------------------------------------------------------------
// Index files and B-tree search
// ---------------------------------------------------------------------------

std::int32_t dxloc(FileControlBlock* f, const unsigned char* s, int mode);
std::int32_t dxstep(FileControlBlock* f, int direction);
std::int32_t dxrewind(FileControlBlock* f, int end);
int dxsearch(FileControlBlock* f, const unsigned char* s, const unsigned char* node, int* pos);
int dxcmp(FileControlBlock* f, const unsigned char* a, const unsigned char* b, int with_pointer);
// dxcmp in a total order (a NaN after every number), for the guards that
// keep a walk from coming round; searches compare with dxcmp.
int dxorder(FileControlBlock* f, const unsigned char* a, const unsigned char* b, int with_pointer);
int strbcmp(const char* a, const char* b, int n);

struct CheckSink;

// The B-tree of one index walked node by node (dxcount).
struct IndexCounts {
    std::int64_t entries = 0;   // entries reached
    int depth = 0;              // levels; 0 for an empty index
    std::int64_t nodes = 0;     // nodes read
    std::int64_t file_size = 0; // bytes of the index file
    int damaged = 0;            // the walk stopped at a damaged node or pointer
};
// `sink` (may be null): its progress callback every 1024 nodes, with stage
// CS_INDEX, the nodes read and the blocks of the index file; nothing is
// reported to it.
int dxcount(FileControlBlock* f, int k, IndexCounts* c, const CheckSink* sink = nullptr);

// Block input and output of the index file.
int dxrnode(FileControlBlock* f, unsigned char* buf, std::int32_t n);
int dxwnode(FileControlBlock* f, const unsigned char* buf, std::int32_t n);
std::int32_t dxrroot(FileControlBlock* f);
long dxwroot(FileControlBlock* f, std::int32_t root);

// Index locks.
void dxlknode(FileControlBlock* f, std::int32_t n);
void dxulnode(FileControlBlock* f, std::int32_t n);
void dxlkroot(FileControlBlock* f);
void dxulroot(FileControlBlock* f);
void dxkeep(std::int32_t n);
void dxrelease(FileControlBlock* f);
int dxkept(); // the count of kept locks

// ---------------------------------------------------------------------------
// Whole-file reading: slots in bulk, and the check of a data file
// ---------------------------------------------------------------------------

// Read up to n whole slots, from record r on, into buf (n * rec_len bytes)
// with one read of the data file. A hashed file gives no record above nrec.
// The count of whole slots read (0 past the last one), or -1 with the error
// recorded (1017 for a record number the file cannot have, 1018 when the
// read fails).
std::int32_t dslots(FileControlBlock* f, std::int32_t r, unsigned char* buf, std::int32_t n);

// What a check of a data file can find wrong.
enum CheckWhat : int {
    CK_PARTIAL_SLOT, // the data file's size is no whole number of slots (a: size)
    CK_SLOT_COUNT,   // a hashed file's slots are not its preset count (a: slots, b: preset)
    CK_STATUS,       // a status byte is not 'a', 'd' or 0 (slot, a: the byte)
    CK_NO_HOME,      // a hashed record's key has no home slot (slot)
    CK_PROBE_STOP,  // a never-used or missing slot ends its key's search first (slot, a: that slot,
                    // b: home)
    CK_PROBE_LIMIT, // the record lies beyond its key's probe limit (slot, a: home, b: limit)
    CK_PROBE_OTHER, // its key's search ends at another slot with that key (slot, a: that slot)
    CK_DUP_KEY,     // two active records hold the same primary key (slot, a: the other slot)
    CK_INDEX_MISSING, // no index file, yet active records to index (a: active records)
    CK_INDEX_PARTIAL, // the index file's size is no whole number of blocks (a: size)
    CK_ROOT,          // a root entry names no node within the file (index, a: root, b: blocks)
    CK_NODE_RANGE,    // a child pointer names no node within the file (index, node, entry: j, a:
                      // child, b: blocks)
    CK_NODE_TWICE,    // a node is reached twice (index, node, entry: j, a: child, b: index that
                      // reached it first)
    CK_NODE_COUNT,    // an entry count outside 1..K (index, node, a: count, b: K)
    CK_NODE_DEPTH,    // a descent deeper than any sound tree (index, node, a: depth)
    CK_NODE_CHILDREN, // an inner node with a zero child pointer (index, node, entry: j)
    CK_ORDER,         // an entry does not sort after the one before it (index, node, entry)
    CK_ENTRY_RANGE,   // an entry points at no record of the file (index, node, entry, a: pointer)
    CK_ENTRY_STATUS,  // an entry points at a slot that is not active (index, node, entry, slot, a:
                      // status)
    CK_ENTRY_KEY,     // an entry's key is not the key of its record (index, node, entry, slot)
    CK_ENTRY_TWICE,   // a record is in an index more than once (index, node, entry, slot)
    CK_NOT_INDEXED,   // an active record is missing from an index (index, slot)
    CK_KEY_LAYOUT,    // an index's key does not fit a node (index, a: entry length)
};

// One problem found by a check. Fields that do not apply are -1.
struct CheckProblem {
    int what;
    int index;
    std::int32_t node;
    int entry;
    std::int32_t slot;
    std::int64_t a;
    std::int64_t b;
};

// The stages of a check, as its progress names them.
enum CheckStage : int {
    CS_SLOTS,  // the status bytes of the slots (done, total: slots)
    CS_KEYS,   // a hashed file's keys against each other (slots, per pass)
    CS_PROBES, // a hashed file's probe paths (slots)
    CS_INDEX,  // an index walked (entries; total: the active records)
    CS_RECORDS // the records an index missed (slots)
};

// Where a check reports its problems, one at a time, in the order found.
struct CheckSink {
    void (*report)(void* ctx, const CheckProblem& p);
    void* ctx;
    // Now and then (every few ten thousand slots or entries), how far the
    // check has come in a stage; null: not wanted.
    void (*progress)(void* ctx, int stage, std::int64_t done, std::int64_t total) = nullptr;
    // Structure only: the slots and status bytes, the trees' shape and order
    // and where each entry points, a hashed file's probe paths; no entry is
    // compared with its record and no two keys with each other.
    bool quick = false;
    // When it points at true (the report callback may set it), the check ends
    // at the next slot, node or entry and returns as checked.
    const bool* stop = nullptr;

    bool stopped() const { return stop != nullptr && *stop; }
    void step(int stage, std::int64_t done, std::int64_t total) const
    {
        if (progress != nullptr && (done & 0xffff) == 0)
            progress(ctx, stage, done, total);
    }
};

// The counts of a check.
struct CheckTotals {
    std::int32_t slots; // records of the file (whole slots, less a header slot)
    std::int32_t active;
    std::int32_t deleted;
    std::int32_t unused;
    std::int32_t other;   // slots with a status byte of no meaning
    int indexes;          // B-trees walked
    std::int64_t entries; // index entries visited in all of them
    std::int64_t problems;
};

// Check the data file `path` (no extension), its dictionary and its index
// file, reading only: the data file in large blocks, each index node once.
// Problems go to the sink. 1 when the file was checked (whatever was found),
// 0 with the error recorded when it could not be: the dictionary does not
// load (as dopen would refuse it), the data file does not open or read, or
// memory runs out.
int dcheck(const char* path, const CheckSink* sink, CheckTotals* totals);

// The records of a checked file in memory: the whole slots of the data file.
struct SlotImage {
    const unsigned char* bytes; // `slots` slots of rec_len bytes, from slot 0
    std::int32_t slots;         // whole slots in the file, a header slot included
    std::int32_t records;       // records 1 .. records that a find can reach
    int header;                 // 1 when slot 0 is a header slot
    // The slot of record r (1 .. records).
    const unsigned char* record(const FileControlBlock* f, std::int32_t r) const
    {
        return bytes +
               static_cast<std::size_t>(r - 1 + header) * static_cast<std::size_t>(f->rec_len);
    }
};

// A hashed file: every active record is found by its own key from its home
// slot along its probe sequence within the probe limit, as dfindk looks for
// it, and no two active records share a primary key. 1, or 0 with 1024 when
// memory runs out.
int dhcheck(FileControlBlock* f, const SlotImage* img, const CheckSink* sink,
            std::int64_t* problems);
// The side memory dhcheck may take besides the data file, in bytes (0: the
// default, 48 MiB). Past it, the check keeps no table per slot.
void dhbudget(std::size_t bytes);

// What an in-order walk of one B-tree hands its caller.
struct WalkVisitor {
    // Every entry in index order: its node, its place there, its L bytes.
    void (*entry)(void* ctx, std::int32_t node, int pos, const unsigned char* e);
    const CheckSink* sink; // the faults of the tree
    void* ctx;
};

// Walk the selected index's B-tree in order, reading each node once from the
// index file of `blocks` whole blocks. Node numbers must lie within them,
// entry counts within 1..K, no node may be reached twice (owner: one entry per
// block, -1 while no walk has reached it, shared by the walks over one file),
// descents end at 32 levels and entries ascend under the full comparison.
// A fault is reported and the walk goes on past it. The entries visited, or
// -1 with 1018 recorded when the index file cannot be read (a node that lies
// whole in the file does not read, or the root entry does not).
std::int64_t dxwalk(FileControlBlock* f, std::int32_t blocks, std::int16_t* owner,
                    const WalkVisitor* v, std::int64_t* problems);

// Check the selected index against the records: every entry points at an
// active record whose key equals its own under the key comparison, and every
// active record is in the index exactly once. 1, or 0 with the error
// recorded when memory runs out (1024) or the index file does not read
// (1018); *entries gets the entries visited.
int dxcheck(FileControlBlock* f, const SlotImage* img, std::int32_t blocks, std::int16_t* owner,
            const CheckSink* sink, std::int64_t* problems, std::int64_t* entries);

// ---------------------------------------------------------------------------
// Library home and database registry
// ---------------------------------------------------------------------------

const char* velkodir(const char* sub);
// Open a table of the library home ("/dbase" or "/lfile") for reading. A
// path over 69 characters is refused with 1002 and ENAMETOOLONG. The block,
// or null with the error recorded.
FileControlBlock* tableopen(const char* table);
DatabaseEntry* dbfind(const char* name);
DatabaseEntry* dbnth(int n);
int dbopen(const char* name);
DatabaseEntry* dbcurrent();

// ---------------------------------------------------------------------------
// Logical file names
// ---------------------------------------------------------------------------

int dlsplit(const char* name, char** db, char** lfile);
const char* dljoin(const DatabaseEntry* db, const LogicalFileEntry* lf);
const char* dlphys(const char* db, const char* lfile);
const char* dlpath(const char* name);
LogicalFileEntry* dlfind(const char* db, const char* lfile);
LogicalFileEntry* dlnth(const char* db, int n);
FileControlBlock* dlopen(const char* name, const char* mode);
FileControlBlock* dlopendb(const char* db, const char* lfile, const char* mode);

// ---------------------------------------------------------------------------
// Transaction log
// ---------------------------------------------------------------------------

enum : std::uint16_t { LOG_WORD1 = 2248, LOG_WORD2 = 300 };
enum : int {
    LOG_IMAGE5 = 5,
    LOG_IMAGE6 = 6,
    LOG_FILEOPEN = 7,
    LOG_FILECLOSE = 8,
    LOG_FILEOP9 = 9,
    LOG_CLEARED = 10,
    LOG_FILEOP11 = 11,
    LOG_FILEOP12 = 12,
    LOG_FILEOP13 = 13,
    LOG_PROGRAM = 14,
};

// One record of a log as tlread decodes it. The chunks point into the
// caller's copy of the log.
enum : int { LOG_OTHERBODY = 0, LOG_IMAGEBODY = 1, LOG_OPBODY = 2, LOG_PROGRAMBODY = 3 };
enum : int { LOG_WHOLE = 0, LOG_CUT = 1, LOG_BADLENGTH = 2, LOG_BADHEADER = 3, LOG_BADBODY = 4 };
struct LogRecord {
    std::int64_t offset = 0; // of the header chunk's length word
    std::int64_t size = 0;   // bytes of the record, its length words included
    int code = -1;
    std::int32_t time = 0; // seconds since 1970-01-01 UTC
    const unsigned char* body = nullptr;
    int body_len = 0;
    const unsigned char* data = nullptr;
    int data_len = 0;
    int kind = LOG_OTHERBODY; // which body, for the fields below
    int operation = 0;        // ImageBody
    std::int32_t recno = 0;   // ImageBody
    std::uint32_t ident = 0;  // ImageBody, OperationBody
    char database[33] = {};   // OperationBody
    char logical[33] = {};    // OperationBody
    std::int32_t value = 0;   // OperationBody
    int damage = LOG_WHOLE;   // why the log cannot go on (tlread -1)
    std::int64_t damage_at = 0;
};
// The identification words (1, 0 for an empty log, -1) and one record after
// another from *pos (1, 0 at the end, -1 at damage) of a log held in memory.
int tlwords(const unsigned char* log, std::int64_t size, int* w1, int* w2);
int tlread(const unsigned char* log, std::int64_t size, std::int64_t* pos, LogRecord* r);

int dlon(const char* tag);
int dloff();
int tlopen(const char* path);
int tlclose();
int tllock();
int tlhold(int seconds);
const char* tlname();
int tlhead(int code);
int tlprogram();
int tlsize(int n);
int tlunlock();
int tlimage(FileControlBlock* f, int op, int code);
int tlimage5(FileControlBlock* f, int op);
int tlimage6(FileControlBlock* f, int op);
int tlclosefile(FileControlBlock* f);
int tlfile(FileControlBlock* f, int code);
int dlfileop(int code, const char* name, std::int32_t value, const char* image);
int dlfop9(const char* name);
int dlfclear(const char* name);
int dlfop11(const char* name, const char* image);
int dlfop12(const char* name, std::int32_t value);
int dlfop13(const char* name, std::int32_t value, const char* image);
int tlcopy(const char* image);

// ---------------------------------------------------------------------------
// Process state, for tests: back to the state at program start.
// ---------------------------------------------------------------------------

void derror_reset(); // the error state
void names_reset();  // home area, caches, current database, split and path areas
void tlog_reset();   // logging on, empty tag, mark clear, no log (closes it)
void dxlock_reset(); // the kept-lock list

} // namespace velko
