// Ceilings on what a stranger's message can make the content code do, each with its reason, so
// every parser and converter here costs time in proportion to its input and bounded memory.
// Past a ceiling the input is flattened or cut, never refused: the message still opens with what
// is kept.
#pragma once

#include <chrono>
#include <cstddef>

namespace qs::content_limits {

// Message structure: header fields, parts, addresses. GMime builds an object of a few hundred
// bytes for each field, part and address, so a message of many tiny ones costs 50 to 180 times its
// size; past these counts the rest is left out before GMime reads it (and the log says so).

// Header fields in the whole message (its own, its parts' and attached messages'). A long
// delivery path has a few hundred; a digest of a thousand messages has tens of thousands.
inline constexpr size_t kMaxHeaderFields = 50'000;
// Parts in the whole message, attached messages and their parts included. Real mail has a few
// dozen; beyond this many, the further parts are left out whole.
inline constexpr size_t kMaxMimeParts = 10'000;
// Containers (multiparts and attached messages) inside one another. The facade walks no deeper,
// so what is nested deeper is left out before GMime builds it.
inline constexpr int kMaxMimeDepth = 64;
// Addresses in all address fields of a message together (a list to thousands of recipients is
// still read whole); past this many the rest of each field is left out.
inline constexpr size_t kMaxAddresses = 20'000;

// Message ids kept of one Message-ID, In-Reply-To or References field: the first (a thread's
// root) and the latest. A header of one-letter ids would otherwise give a string for every two
// bytes; a References field of a long thread holds a few hundred, and mailers trim it.
inline constexpr size_t kMaxMessageIds = 1000;

// Groups inside groups in one address field. GMime's address parser recurses once per group, so a
// field of nested groups overflows the stack; deeper groups are flattened into the fourth, whose
// members are still read (no real mailer writes a group inside a group at all).
inline constexpr int kMaxAddressGroupDepth = 4;

// Colons in one address field, past which each becomes a space: whatever GMime makes of quotes,
// comments and entries it cannot parse, it then nests at most this many groups. Real fields hold
// a few (a name with a colon now and then).
inline constexpr size_t kMaxAddressFieldColons = 1000;

// What GMime's address parser may read of one address field: this many characters per byte of
// the field, and for the message's fields together a further fixed amount. It goes back to the
// entry after the next comma when an entry does not parse and reads a name on across commas, so a
// field of such entries costs its square; a real list is read about five times over, and a short
// list of names without a domain (read once per name) fits in the fixed part. Past this the rest
// of the field is left out.
inline constexpr size_t kAddressFieldReadsPerByte = 16;
inline constexpr size_t kAddressReadsExtra = 4 << 20;

// "=?" openings in one header field that start no encoded word. GMime's decoder searches from each
// to the end of the value, so a field of them costs its square; past this many each loses its "?"
// (no real header holds more than a few).
inline constexpr size_t kMaxBrokenEncodedWords = 64;

// A Content-ID longer than a mail line is never taken as shown by the HTML: finding the ids after
// each "cid:" then costs at most this much per "cid:".
inline constexpr size_t kMaxContentIdBytes = 998;
// What finding the ids after every "cid:" may read of the HTML: this many characters per byte, and
// a fixed part. Each "cid:" reads on only while the text starts some id, which stops before the next
// "cid:" unless an id holds "cid:" itself; then "cid:cid:cid:..." made each one read a whole id
// again, 250 times the HTML. Past this, the ids not yet found count as not shown (listed as files).
inline constexpr size_t kContentIdReadsPerByte = 4;
inline constexpr size_t kContentIdReadsExtra = 1 << 20;

// What further references to a message's inline pictures may copy into one rendering (the first
// reference to each picture is always shown): a picture is sent once, but the HTML may name it
// thousands of times and each name becomes a copy of the whole picture. Each copied megabyte costs
// a rendering tens of milliseconds and several megabytes; a real message repeats a logo or two.
inline constexpr size_t kMaxInlinePictureRepeatBytes = 4 * 1024 * 1024;

// Markup: HTML and CSS, before gumbo and in what is built from its tree.

// Elements open at once. Every start tag costs gumbo time in proportion to the open elements, and
// gumbo frees its tree by recursion; real mail nests a few dozen deep.
inline constexpr size_t kMaxHtmlDepth = 256;
// Formatting elements (b, i, font, ...) kept alive per block: the parser re-opens each in every
// later block, so each one costs a copy per block.
inline constexpr size_t kMaxReopenedFormatting = 16;
// Attributes on one tag: gumbo checks each against all before it (time with the square of their
// number). Real tags carry a dozen at most.
inline constexpr size_t kMaxHtmlAttributes = 64;
// What gumbo's tree for one piece of HTML may cost, in bytes as gumbo keeps it (~200 bytes a node,
// ~160 an attribute): 64 MiB whatever the size, which no real message comes near, plus 12 bytes
// per byte of input, which keeps a message's rendering within 20 times its size. Past it the rest
// of the markup is read as text.
inline constexpr size_t kHtmlTreeBytesFixed = size_t{64} << 20;
inline constexpr size_t kHtmlTreeBytesPerByte = 12;
// Quote marks ("> ") before a line of text made from HTML: deeper quotes get no more, so a line
// feed costs at most this many marks however many blockquotes hold it.
inline constexpr size_t kMaxQuoteMarks = 8;

// Reader processes (reader/pool.hpp): what one call on a stranger's bytes may cost before its
// reader is killed and the call answers that the message could not be read.

// The deadline of a call: a fixed part, for starting a reader and for a machine busy with other
// work, and a part per MiB of the call's input. Measured on ordinary mail: a 1.2 MB message with
// a PDF parses in 3 ms; a 200 KB newsletter sanitises in 12 to 16 ms and gives its text for search
// in 26 ms, the slowest ordinary work at about 7 MB/s, so 150 ms a MiB. A message of a few hundred
// KB thus has 60 times the time it needs, and each MiB more about 7 times, which a machine loaded
// to several times its cores still keeps; hostile markup that gumbo needs minutes for costs the
// reader at most a few seconds.
inline constexpr std::chrono::milliseconds kReaderDeadlineFixed{2000};
inline constexpr std::chrono::milliseconds kReaderDeadlinePerMiB{1000};
// AddressSanitizer makes the parsers several times slower; a test build is not to take honest mail
// for hostile.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kReaderSlowdown = 10;
#else
inline constexpr int kReaderSlowdown = 1;
#endif
// Address space a reader may add to what it holds once started. GMime keeps a message a few times
// over (raw, decoded parts, converted text) and the markup ceilings above keep gumbo's tree within
// 64 MiB plus 12 bytes a byte, so a 100 MB message reads well within it; 8 readers at their ceiling
// still fit a desktop's memory.
inline constexpr size_t kReaderMemory = size_t{1} << 30;
// Readers at once for bulk work, and as many again for what people open: one per core, at least
// two, at most eight. A caller past them waits only while every core already parses.
inline constexpr unsigned kMinReaders = 2;
inline constexpr unsigned kMaxReaders = 8;
// Bulk work (sync, the indexer, import, restore, healing) reads a run of one folder's messages in
// one reader: making a reader costs about 6 ms here, against well under a millisecond to read most
// mail, so a reader per message made a first sync ten times slower. A run ends after this many
// messages or bytes of mail, whichever comes first, so a reader taken over by one message reads at
// most that much more of its folder. Measured on a first sync of 5,000 realistic messages (27 KB
// on average), against readers that read a whole sync: 16 messages took 1.29 times as long, 32
// 1.17, 64 1.05 and 128 1.01. Four workers read about 10 MB/s each, so a reader's start costs what
// 64 KB of reading does: a run of 4 MiB pays at most 2 % for it, and ending runs at 2, 4 or 32 MiB
// made no difference to that sync.
inline constexpr unsigned kRunMessages = 64;
inline constexpr size_t kRunBytes = size_t{4} << 20;
// A reader that read a message this large, or that holds this much memory after a message, ends
// its run: the next message gets a reader that has not grown.
inline constexpr size_t kRunHeavyMessageBytes = size_t{8} << 20;
inline constexpr size_t kRunMemoryMark = size_t{256} << 20;
// What readers may write to the program's log: this many lines per message (one more says how many
// were left out), and for all readers together this many a second, with bursts of up to this many.
inline constexpr size_t kReaderLogLinesPerMessage = 16;
inline constexpr double kReaderLogLinesPerSecond = 20;
inline constexpr double kReaderLogBurst = 200;
// What an answer may hold: a parse gives back the message's decoded parts and their text (at most
// three bytes of UTF-8 per byte), a rendering its inline pictures; more than this is no honest
// answer and the call fails.
inline constexpr size_t kReaderAnswerBytesPerByte = 8;
inline constexpr size_t kReaderAnswerBytesFixed = size_t{64} << 20;

}  // namespace qs::content_limits
