// mksample: the sample library home behind the README's first command, made
// with the fixture writer, and small viewers for what the commands leave.
//
//   mksample DIR                 make the sample under DIR (see make_sample)
//   mksample --dos DIR           make it as a DOS disk copy under DIR/c (see
//                                make_dos_sample), for VELKO_DRIVES=C=DIR/c
//   mksample --show-log FILE     the records of a transaction log, for people
//   mksample --show-locks FILE   the counts of a lock registry, for people
//   mksample --show-size FILE    the size of a file in bytes, or "missing"
//   mksample --help              this usage, on the standard output
//   mksample --hashed PATH SLOTS RECLEN
//                                the dictionary PATH.d of a hashed file of SLOTS
//                                slots of RECLEN bytes, and PATH itself, empty
//
// Exit status: 0 done; 1 a file could not be made or read; 2 a wrong command
// line, or a DIR too long for the fields of the registry.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dict.h"
#include "files.h"
#include "hashed.h"
#include "home.h"
#include "index.h"
#include "le.h"
#include "lockreg.h"
#include "logread.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// Longest texts the library takes: the home directory (VELKO), a data
// base's directory (its registry field keeps a zero byte) and the remembered
// log path.
constexpr std::size_t HOME_MAX = 57;
constexpr std::size_t DIRECTORY_MAX = fixture::DB_DIR_WIDTH - 1;
constexpr std::size_t LOGPATH_MAX = 69;

// A lock registry entry: the name field, the users byte, the unique number.
constexpr std::size_t LOCK_NAME = 13;
constexpr std::size_t LOCK_USERS_AT = 13;
constexpr std::size_t LOCK_UNIQUE_AT = 16;

constexpr std::int16_t TYPE_STRING = 7; // NUL-ended string
constexpr std::int16_t TYPE_INT = 2;    // signed integer
constexpr std::int16_t ORG_HASHED_FILE = 3;

// The stock file: a keyed file of 34-byte slots, the status byte and one
// unused byte, then the item's code (the primary key), its name and the
// quantity in store.
constexpr std::int16_t STOCK_DATA_OFF = 2;
constexpr std::int16_t CODE_LEN = 8;
constexpr std::int16_t ITEM_LEN = 20;
constexpr std::int16_t QTY_LEN = 4;
constexpr std::int16_t STOCK_REC_LEN = STOCK_DATA_OFF + CODE_LEN + ITEM_LEN + QTY_LEN;

struct Item {
    const char* code;
    const char* name;
    std::int32_t qty;
};

constexpr Item STOCK[] = {
    {"A100", "hex bolt M8", 1200}, {"A110", "washer M8", 3000}, {"B200", "brass hinge", 85},
    {"C310", "door handle", 40},   {"D400", "padlock", 25},
};

// The unlogged file beside it, and the users recorded in the lock registry.
constexpr int ORDERS_RECORDS = 2;
constexpr int CUSTOMER_RECORDS = 3;
constexpr std::int16_t LOCK_USERS = 3;
const fixture::LockEntry LOCKS[] = {{"STOCK", 3, 0, 17}, {"ORDERS", 1, 0, 18}};

fixture::Dict stock_dict()
{
    fixture::Dict d;
    d.org = static_cast<std::int16_t>(fixture::TableOrg::Keyed);
    d.rec_len = STOCK_REC_LEN;
    d.data_off = STOCK_DATA_OFF;
    d.fields = {{"code", TYPE_STRING, CODE_LEN, 0},
                {"item", TYPE_STRING, ITEM_LEN, CODE_LEN},
                {"qty", TYPE_INT, QTY_LEN, CODE_LEN + ITEM_LEN}};
    d.indexes = {{{1}}}; // index 0: the code
    return d;
}

// The stock data file, its dictionary and its index file: the records in
// the order of STOCK (record r is STOCK[r - 1]) and the B-tree of their codes.
void write_stock(const std::string& path)
{
    fixture::Dict d = stock_dict();
    fixture::DataFile f;
    f.rec_len = d.rec_len;
    f.data_off = d.data_off;
    fixture::IndexDef primary;
    primary.index = 0;
    primary.parts = fixture::key_parts(d, 0);
    std::int32_t rec = 0;
    for (const Item& it : STOCK) {
        fixture::Bytes area = fixture::text_data(it.code, CODE_LEN);
        fixture::addbytes(area, fixture::text_data(it.name, ITEM_LEN));
        fixture::add32(area, static_cast<std::uint32_t>(it.qty));
        f.slots.push_back({'a', area});
        primary.entries.push_back({++rec, fixture::key_of(d, area)});
    }
    fixture::write_dict(path, d);
    fixture::write_data(path, f);
    fixture::write_index(path, {primary});
}

std::string absolute(const std::string& dir)
{
    std::string p = std::filesystem::absolute(dir).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

// The sample under DIR:
//
//   DIR/lib                 the library home (VELKO)
//     dbase/dbase, .d, .i   the registry: data base "sales", directory
//                           DIR/sales, log DIR/sales/sales.log
//     dbase/lfile, .d, .i   the logical file table: "stock" (logged, path
//                           "stock") and "orders" (not logged, path "orders")
//   DIR/sales/stock, .d, .i the keyed stock file, five records, its index
//   DIR/sales/orders, .d    a sequential file of two records
//   DIR/sales/sales.log     the empty transaction log
//   DIR/sales/KESTRON.LOK   a lock registry: 3 users; STOCK 3, ORDERS 1
int make_sample(const std::string& where)
{
    const std::string dir = absolute(where);
    const std::string home = dir + "/lib";
    const std::string db = dir + "/sales";
    const std::string log = db + "/sales.log";
    if (home.size() > HOME_MAX || db.size() > DIRECTORY_MAX || log.size() > LOGPATH_MAX) {
        std::cerr << "mksample: " << dir << " is too long for the sample: the data base directory "
                  << db << " may have at most " << DIRECTORY_MAX
                  << " characters (try TMPDIR=/tmp)\n";
        return EXIT_USAGE;
    }

    fixture::Home h(home, fixture::TableOrg::Keyed);
    h.db({"sales", db, log});
    h.lfile({"sales", "stock", "stock", 1});
    h.lfile({"sales", "orders", "orders", 0});
    h.write();
    fixture::mkdirs(db);
    write_stock(db + "/stock");
    fixture::write_datafile(db + "/orders", {fixture::TableOrg::Sequential, ORDERS_RECORDS});
    fixture::write_empty_log(log);
    const std::vector<fixture::LockEntry> locks(std::begin(LOCKS), std::end(LOCKS));
    fixture::write_file(
        db + "/KESTRON.LOK",
        fixture::lock_registry(static_cast<std::int16_t>(locks.size()), LOCK_USERS, locks));

    std::cout << "data base sales in " << db << ", its log " << log << "\n"
              << "logical file sales~stock: logged, path stock, " << std::size(STOCK)
              << " records (keyed by code, with an index file)\n"
              << "logical file sales~orders: not logged, path orders, " << ORDERS_RECORDS
              << " records\n"
              << "lock registry " << db << "/KESTRON.LOK: " << LOCK_USERS << " users";
    const char* sep = "; ";
    for (const fixture::LockEntry& e : locks) {
        std::cout << sep << e.name << " " << static_cast<int>(e.users);
        sep = ", ";
    }
    std::cout << "\n";
    return 0;
}

// Rename every entry below dir (dir itself kept) to upper case, deepest
// first, as a copy from a FAT disk names them.
void upper_case_below(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        all.push_back(e.path());
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.string().size() > b.string().size(); });
    for (const auto& p : all) {
        std::string name = p.filename().string();
        for (char& ch : name)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 'a' + 'A');
        std::filesystem::rename(p, p.parent_path() / name);
    }
}

// The sample as a DOS disk copy under DIR/c, to be used with
// VELKO_DRIVES=C=DIR/c and VELKO='C:\VELKO'. Every name is in upper case,
// the tables name DOS paths and the files in any case:
//
//   DIR/c/VELKO/DBASE/DBASE, .D, .I   the registry: data base "sales",
//                                     directory C:\DB\SALES, log C:\DB\SALES.LOG
//   DIR/c/VELKO/DBASE/LFILE, .D, .I   the logical file table: "stock" (logged,
//                                     path "stock"), "orders" (path "ORDERS") and
//                                     "customers" (path "customers", which DOS
//                                     kept as CUSTOMER)
//   DIR/c/DB/SALES/STOCK, .D, .I      the keyed stock file, five records
//   DIR/c/DB/SALES/ORDERS, .D         two records
//   DIR/c/DB/SALES/CUSTOMER, .D       three records
//   DIR/c/DB/SALES/KESTRON.LOK        3 users; STOCK 3, ORDERS 1
//   DIR/c/DB/SALES.LOG                the empty transaction log
int make_dos_sample(const std::string& where)
{
    const std::string c = absolute(where) + "/c";
    const std::string db = c + "/db/sales";
    fixture::Home h(c + "/velko", fixture::TableOrg::Keyed);
    h.db({"sales", "C:\\DB\\SALES", "C:\\DB\\SALES.LOG"});
    h.lfile({"sales", "stock", "stock", 1});
    h.lfile({"sales", "orders", "ORDERS", 0});
    h.lfile({"sales", "customers", "customers", 0});
    h.write();
    fixture::mkdirs(db);
    write_stock(db + "/stock");
    fixture::write_datafile(db + "/orders", {fixture::TableOrg::Sequential, ORDERS_RECORDS});
    fixture::write_datafile(db + "/customer", {fixture::TableOrg::Sequential, CUSTOMER_RECORDS});
    fixture::write_empty_log(c + "/db/sales.log");
    const std::vector<fixture::LockEntry> locks(std::begin(LOCKS), std::end(LOCKS));
    fixture::write_file(
        db + "/kestron.lok",
        fixture::lock_registry(static_cast<std::int16_t>(locks.size()), LOCK_USERS, locks));
    upper_case_below(c);

    std::cout << "drive C in " << c << " (VELKO_DRIVES=C=" << c << ")\n"
              << "library home C:\\VELKO (VELKO='C:\\VELKO')\n"
              << "data base sales in C:\\DB\\SALES, its log C:\\DB\\SALES.LOG\n"
              << "logical file sales~stock: logged, path stock, file STOCK, " << std::size(STOCK)
              << " records\n"
              << "logical file sales~orders: not logged, path ORDERS, " << ORDERS_RECORDS
              << " records\n"
              << "logical file sales~customers: not logged, path customers, file CUSTOMER, "
              << CUSTOMER_RECORDS << " records\n"
              << "lock registry C:\\DB\\SALES\\KESTRON.LOK: " << LOCK_USERS << " users\n";
    return 0;
}

// Seconds since 1970 as "YYYY-MM-DD hh:mm:ss UTC".
std::string utc(std::int32_t t)
{
    using namespace std::chrono;
    sys_seconds tp{seconds{t}};
    sys_days day = floor<days>(tp);
    year_month_day ymd{day};
    hh_mm_ss hms{tp - day};
    std::ostringstream s;
    s << std::setfill('0') << std::setw(4) << static_cast<int>(ymd.year()) << '-' << std::setw(2)
      << static_cast<unsigned>(ymd.month()) << '-' << std::setw(2)
      << static_cast<unsigned>(ymd.day()) << ' ' << std::setw(2) << hms.hours().count() << ':'
      << std::setw(2) << hms.minutes().count() << ':' << std::setw(2) << hms.seconds().count()
      << " UTC";
    return s.str();
}

const char* meaning(int code)
{
    switch (code) {
    case 5:
    case 6:
        return "record image";
    case 7:
        return "file opened for writing";
    case 8:
        return "file closed";
    case 9:
        return "file operation";
    case 10:
        return "data file cleared";
    case 11:
        return "file operation with a file image";
    case 12:
        return "file operation with a value";
    case 13:
        return "file operation with a value and a file image";
    case fixture::LOG_PROGRAM_CODE:
        return "program record";
    }
    return "unknown record";
}

// What the body and data of one record say.
void show_record(const fixture::LogRecord& r)
{
    const int code = r.code;
    if (code == fixture::LOG_PROGRAM_CODE) {
        std::cout << "      program \"" << std::string(r.data.begin(), r.data.end()) << "\" ("
                  << r.data.size() << " bytes)\n";
        return;
    }
    if ((code == 5 || code == 6 || code == 8) && r.body.size() == fixture::LOG_IMAGE_BODY) {
        fixture::ImageBody b = fixture::image_body(r.body);
        std::cout << "      operation " << b.op << ", identifier " << b.ident << ", record "
                  << b.recno << ", data " << r.data.size() << " bytes\n";
        return;
    }
    if (code >= 7 && code <= 13 && r.body.size() == fixture::LOG_OPERATION_BODY) {
        fixture::OperationBody b = fixture::operation_body(r.body);
        std::cout << "      data base \"" << b.db << "\", logical file \"" << b.lfile
                  << "\", value " << b.value << ", identifier " << b.ident << ", data "
                  << r.data.size() << " bytes\n";
        return;
    }
    std::cout << "      body " << r.body.size() << " bytes, data " << r.data.size() << " bytes\n";
}

int show_log(const std::string& path)
{
    if (!fixture::file_exists(path)) {
        std::cerr << "mksample: " << path << " does not exist\n";
        return EXIT_FAILED;
    }
    fixture::LogFile log = fixture::read_log(path);
    std::cout << path << ": " << log.raw.size() << " bytes";
    if (log.raw.empty()) {
        std::cout << ", empty: no record written yet\n";
        return 0;
    }
    if (log.words)
        std::cout << ", identification words " << fixture::LOG_ID1 << " " << fixture::LOG_ID2;
    else
        std::cout << ", without the identification words " << fixture::LOG_ID1 << " "
                  << fixture::LOG_ID2;
    std::cout << ", " << log.records.size() << (log.records.size() == 1 ? " record" : " records")
              << "\n";
    int n = 0;
    for (const fixture::LogRecord& r : log.records) {
        std::cout << "  " << ++n << ". at byte " << r.offset << ": ";
        if (r.code < 0)
            std::cout << "a header chunk of " << r.header.size() << " bytes, not 8\n";
        else
            std::cout << "code " << r.code << ", " << meaning(r.code) << ", written " << utc(r.time)
                      << "\n";
        show_record(r);
    }
    if (log.rest < log.raw.size())
        std::cout << "  the last " << log.raw.size() - log.rest << " bytes form no whole record\n";
    return 0;
}

// The counts of a lock registry (layout in lockreg.h): the header's file and
// user counts, then name, users and unique number of each announced entry.
int show_locks(const std::string& path)
{
    if (!fixture::file_exists(path)) {
        std::cerr << "mksample: " << path << " does not exist\n";
        return EXIT_FAILED;
    }
    fixture::Bytes b = fixture::read_file(path);
    if (b.size() < fixture::LOCK_HEADER) {
        std::cout << path << ": " << b.size() << " bytes, too short for the two counts\n";
        return 0;
    }
    const int files = fixture::le::get16(b.data());
    const int users = fixture::le::get16(b.data() + 2);
    std::cout << "data base users " << users << "; " << files << " file entries\n";
    for (int k = 0; k < files; k++) {
        std::size_t at = fixture::LOCK_HEADER + static_cast<std::size_t>(k) * fixture::LOCK_ENTRY;
        if (b.size() < at + fixture::LOCK_ENTRY) {
            std::cout << "  entry " << k + 1 << " is missing or cut short\n";
            break;
        }
        std::string name;
        for (std::size_t i = 0; i < LOCK_NAME && b[at + i] != 0; i++)
            name.push_back(static_cast<char>(b[at + i]));
        std::cout << "  " << name << ": users " << static_cast<int>(b[at + LOCK_USERS_AT])
                  << ", unique #" << fixture::le::getu16(b.data() + at + LOCK_UNIQUE_AT) << "\n";
    }
    return 0;
}

int show_size(const std::string& path)
{
    std::int64_t n = fixture::file_size(path);
    if (n < 0)
        std::cout << "missing\n";
    else
        std::cout << n << "\n";
    return 0;
}

// A hashed file for the refill benchmark: its dictionary (one 8-byte key
// field, index 0 over it) and an empty data file.
int make_hashed(const std::string& path, const std::string& slots, const std::string& rec_len)
{
    fixture::Dict d;
    d.org = ORG_HASHED_FILE;
    d.nrec = static_cast<std::int32_t>(std::stol(slots));
    d.rec_len = static_cast<std::int16_t>(std::stoi(rec_len));
    d.fields = {{"code", 1, 8, 0}};
    d.indexes = {{{1}}};
    fixture::write_dict(path, d);
    fixture::write_file(path, fixture::Bytes{});
    return 0;
}

const char USAGE[] = "usage: mksample DIR\n"
                     "       mksample --dos DIR\n"
                     "       mksample --show-log FILE\n"
                     "       mksample --show-locks FILE\n"
                     "       mksample --show-size FILE\n"
                     "       mksample --hashed PATH SLOTS RECLEN\n"
                     "       mksample --help\n";

// A command line it does not take: the usage on the standard error, status 2.
int usage()
{
    std::cerr << USAGE;
    return EXIT_USAGE;
}

// --help: the usage on the standard output, status 0; 1 when it could not be
// written.
int help()
{
    std::cout << USAGE << std::flush;
    if (!std::cout) {
        std::cerr << "mksample: standard output: " << std::strerror(errno) << "\n";
        return EXIT_FAILED;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
            return help();
        if (args.size() == 1 && !args[0].empty() && args[0][0] != '-')
            return make_sample(args[0]);
        if (args.size() == 2 && args[0] == "--dos")
            return make_dos_sample(args[1]);
        if (args.size() == 4 && args[0] == "--hashed")
            return make_hashed(args[1], args[2], args[3]);
        if (args.size() != 2)
            return usage();
        if (args[0] == "--show-log")
            return show_log(args[1]);
        if (args[0] == "--show-locks")
            return show_locks(args[1]);
        if (args[0] == "--show-size")
            return show_size(args[1]);
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "mksample: " << e.what() << "\n";
        return EXIT_FAILED;
    }
}
