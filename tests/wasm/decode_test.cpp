// Module decoding: header, sections, segments, bodies, the name section, the
// size and count checks, and whole fixtures assembled by wat2wasm.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "wasm/decoder.h"
#include "wasm/mnemonic.h"
#include "wasm_writer.h"

namespace corvane::wasm {
namespace {

using ByteVec = std::vector<uint8_t>;
using testing::ByteWriter;
using testing::module_bytes;
using testing::module_with_body;

// Feeds hand-assembled bytes and fixture files to the module decoder and checks the decoded
// structure or the exact error text. Tests build sections with `ByteWriter`, `module_bytes` puts
// the 8-byte header in front, and the result goes through `decode_ok` or `decode_error`. Offsets
// in the messages count from the start of the module, so changing an earlier section shifts the
// expected numbers. After a failed decode `decode_ok` reports it and returns an empty module, so
// tests check sizes before indexing where that matters.
WasmModule decode_ok(const ByteVec& bytes) {
  auto m = decode(bytes);
  EXPECT_TRUE(m.ok()) << m.error().message;
  return m.ok() ? std::move(m).value() : WasmModule{};
}

// The text for a successful decode matches no decoder message, so a module that was wrongly
// accepted shows up plainly in the comparison.
std::string decode_error(const ByteVec& bytes) {
  auto m = decode(bytes);
  return m.ok() ? "(decoded)" : m.error().message;
}

// A missing file is reported here and yields no bytes, so the decode that follows fails on the
// header as well.
ByteVec read_fixture(const std::string& name) {
  std::ifstream in(std::string(CORVANE_FIXTURE_DIR) + "/wasm/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return ByteVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One function type without parameters or results. Its 4 bytes enter into many of the offsets
// below: as a section it takes 6 bytes, from 8 to 13.
const ByteWriter kOneType{0x01, 0x60, 0x00, 0x00};

TEST(Decode, Header) {
  // Eight header bytes and no sections are a complete module.
  const WasmModule empty = decode_ok(module_bytes());
  EXPECT_EQ(empty, WasmModule{});
  EXPECT_EQ(decode_error({0x00, 0x61, 0x73, 0x6D, 0x02, 0x00, 0x00, 0x00}),
            "invalid WebAssembly magic/version header");
  // One byte short of a header gives the same message as a wrong version, not an EOF error.
  EXPECT_EQ(decode_error({0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00}),
            "invalid WebAssembly magic/version header");
}

TEST(Decode, SectionFailures) {
  struct Case {
    ByteWriter rest;
    std::string message;
  };
  // Some outcomes depend on the order of reading. Section id 13 with a cut-off size reports EOF at
  // 10, because the size is read before the id is judged. In the last case the section ends at 12,
  // but the name of 9 bytes starting at 11 runs to 20, so 12 - 20 leaves -8 bytes for the
  // contents.
  const Case cases[] = {
      {ByteWriter{0x0D, 0x00}, "unsupported section id 13"},
      {ByteWriter{0x0D, 0x80}, "unexpected EOF at 10"},
      {ByteWriter().section(1, ByteWriter{0x01, 0x5F, 0x00, 0x00}),
       "expected functype 0x60, got 95"},
      {ByteWriter().section(2, ByteWriter().u32(1).name("a").name("b").u8(4)),
       "unknown import kind 4"},
      {ByteWriter().section(7, ByteWriter().u32(1).name("e").u8(4).u8(0)),
       "unknown export kind 4"},
      {ByteWriter().section(9, ByteWriter{0x01, 0x08}), "unknown elem segment flags 8"},
      {ByteWriter().section(11, ByteWriter{0x01, 0x03}), "unknown data segment flags 3"},
      // A custom section whose name runs past the section's end.
      {ByteWriter().raw({0x00, 0x02}).name("long name"),
       "unexpected EOF reading -8 bytes at 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(module_bytes(c.rest)), c.message);
}

TEST(Decode, SectionSizeMustMatchContents) {
  // Contents that stop short of the declared size.
  ByteWriter short_contents;
  // The contents start at 10, after header, id and size, and take 4 bytes: reading stops at 14
  // while the declared end is 10 + 5 = 15.
  short_contents.u8(1).u32(5).raw(kOneType);
  EXPECT_EQ(decode_error(module_bytes(short_contents)), "section 1 size mismatch: pos=14, end=15");
  // Contents that run past it (into what would be the next section).
  ByteWriter long_contents;
  // Here the declared end is 13, but the type is read whole, up to 14, before the check.
  long_contents.u8(1).u32(3).raw(kOneType);
  EXPECT_EQ(decode_error(module_bytes(long_contents)), "section 1 size mismatch: pos=14, end=13");
  // A declared size past the end of the input.
  ByteWriter past_end;
  // The size is compared after the contents are parsed, so this is a mismatch and not an EOF
  // error: 10 + 100 = 110.
  past_end.u8(1).u32(100).raw(kOneType);
  EXPECT_EQ(decode_error(module_bytes(past_end)), "section 1 size mismatch: pos=14, end=110");
}

TEST(Decode, CountsMustFitTheInput) {
  // The count is held as a signed 32-bit number, so 0x80000000 reads as -2147483648 and must not
  // pass as small. Its five bytes end at 15, where nothing remains.
  EXPECT_EQ(decode_error(module_bytes(ByteWriter().section(1, ByteWriter().u32(0x80000000)))),
            "count -2147483648 exceeds the 0 remaining bytes at 15");
  // An element takes at least one byte, so a count above the bytes left can be refused before any
  // element is read.
  EXPECT_EQ(decode_error(module_bytes(ByteWriter().section(3, ByteWriter().u32(1000)))),
            "count 1000 exceeds the 0 remaining bytes at 12");
}

TEST(Decode, FunctionAndCodeCountsMustAgree) {
  ByteWriter s;
  // The function section declares two functions; the code section has a single body of 2 bytes, no
  // locals and the end.
  s.section(1, kOneType).section(3, ByteWriter{0x02, 0x00, 0x00}).section(10, ByteWriter{0x01, 0x02, 0x00, 0x0B});
  EXPECT_EQ(decode_error(module_bytes(s)),
            "function and code section have inconsistent lengths: 2 functions, 1 bodies");
}

TEST(Decode, CodeBodies) {
  // Locals: two i32, then one f64.
  ByteWriter code;
  // The size 7 covers two runs of locals, a nop and the closing end.
  code.u32(1).u32(7).raw({0x02, 0x02, 0x7F, 0x01, 0x7C, 0x01, 0x0B});
  ByteWriter s;
  s.section(1, kOneType).section(3, ByteWriter{0x01, 0x00}).section(10, code);
  const WasmModule m = decode_ok(module_bytes(s));
  ASSERT_EQ(m.codes.size(), 1u);
  // Runs are expanded to one entry per local, in declared order, so a local index can be used
  // directly.
  EXPECT_EQ(m.codes[0].locals, (std::vector<ValType>{ValType::I32, ValType::I32, ValType::F64}));
  // The closing end is consumed but gets no node.
  ASSERT_EQ(m.codes[0].body.nodes.size(), 1u);
  EXPECT_EQ(m.codes[0].body.nodes[0].tag, Instr::Nop);

  // One byte after the closing end, inside the declared size.
  ByteWriter extra;
  extra.u32(1).u32(4).raw({0x00, 0x01, 0x0B, 0x01});
  ByteWriter s2;
  s2.section(1, kOneType).section(3, ByteWriter{0x01, 0x00}).section(10, extra);
  // The body starts at 22 and its end opcode is at 24, so reading stops at 25, one short of the
  // declared 26.
  EXPECT_EQ(decode_error(module_bytes(s2)), "function body size mismatch: pos=25, end=26");
}

TEST(Decode, BodiesOnThreadsDecodeAsInOrder) {
  // A body: its size, no locals, the instructions as given (end included).
  auto body = [](std::initializer_list<uint8_t> instrs) {
    ByteWriter b;
    // The extra 1 is for the byte that holds the number of local runs.
    b.u32(instrs.size() + 1).u8(0x00).raw(instrs);
    return b;
  };
  const ByteWriter nop = body({0x01, 0x0B});
  const ByteWriter konst = body({0x41, 0x2A, 0x1A, 0x0B});       // i32.const 42, drop
  const ByteWriter bad_op = body({0xFF, 0x0B});                   // no such opcode
  const ByteWriter extra = body({0x01, 0x0B, 0x01});              // a byte after the end
  // Without an end the decoder reads on past the declared size, so where one body stops can't be
  // taken from its instructions alone.
  const ByteWriter no_end = body({0x01, 0x01});                   // runs into the next body
  ByteWriter overrun;                                             // says more than is left
  overrun.u32(90).u8(0x00).u8(0x0B);
  // The failing rows fix which error is reported when several bodies are bad. In the second row
  // `bad_op` comes before `extra`, in the third it is the other way round, and in the last a bad
  // opcode is followed by a size that overruns the input. Threads may find these in any order, but
  // the message must be the one that decoding in order gives.
  const std::vector<std::vector<ByteWriter>> sections = {
      {nop, konst, nop, konst, nop, konst},
      {nop, konst, bad_op, nop, extra, nop},
      {nop, nop, extra, bad_op},
      {nop, konst, no_end, nop, nop},
      {nop, konst, nop, overrun},
      {bad_op, nop, overrun},
  };
  for (size_t c = 0; c < sections.size(); ++c) {
    ByteWriter code;
    code.u32(sections[c].size());
    for (const ByteWriter& b : sections[c]) code.raw(b);
    ByteWriter funcs;
    // As many functions as bodies, otherwise the length check would fail first and hide the errors
    // under test.
    funcs.u32(sections[c].size());
    for (size_t i = 0; i < sections[c].size(); ++i) funcs.u8(0x00);
    ByteWriter s;
    s.section(1, kOneType).section(3, funcs).section(10, code);
    const ByteVec bytes = module_bytes(s);
    // One thread gives the reference result.
    auto one = decode(bytes, 1);
    // 16 is more than the number of bodies in any row, so threads without work are covered too.
    for (int32_t threads : {2, 4, 16}) {
      auto many = decode(bytes, threads);
      // Must stop on a mismatch, since the branches below read `value()` or `error()` from both
      // results.
      ASSERT_EQ(one.ok(), many.ok()) << "section " << c << ", threads " << threads;
      if (one.ok()) {
        EXPECT_EQ(one.value(), many.value()) << "section " << c;
      } else {
        EXPECT_EQ(one.error().message, many.error().message) << "section " << c;
      }
    }
    // Only the first row is well formed. Without this check the comparison could pass while the
    // bad rows decoded without error.
    EXPECT_EQ(one.ok(), c == 0) << "section " << c;
  }
}

TEST(Decode, LocalsLimit) {
  auto with_locals = [](std::initializer_list<uint64_t> counts) {
    ByteWriter body;
    body.u32(counts.size());
    // One run per count, all of type i32.
    for (uint64_t c : counts) body.u32(c).u8(0x7F);
    body.u8(0x0B);
    ByteWriter code;
    code.u32(1).u32(body.size()).raw(body);
    ByteWriter s;
    s.section(1, kOneType).section(3, ByteWriter{0x01, 0x00}).section(10, code);
    return module_bytes(s);
  };
  // 49999 + 1 reaches the limit exactly, which is still allowed; the sum over the runs counts, not
  // a single run.
  const WasmModule m = decode_ok(with_locals({kMaxFunctionLocals - 1, 1}));
  EXPECT_EQ(m.codes[0].locals.size(), static_cast<size_t>(kMaxFunctionLocals));
  // Offset 29 lies just after the second run: the body starts at 22, the run count takes 1 byte,
  // 50000 takes 3 and its type 1, then the second run takes 2.
  EXPECT_EQ(decode_error(with_locals({kMaxFunctionLocals, 1})),
            "too many locals: more than 50000 declared at 29");
  // A few bytes can claim 4294967295 locals, so this has to be refused by the count, without
  // filling a list first.
  EXPECT_EQ(decode_error(with_locals({0xFFFFFFFF})),
            "too many locals: more than 50000 declared at 29");
}

TEST(Decode, SectionOrder) {
  // Every kind of section in its place, the data count between element and
  // code, custom sections anywhere (also repeated).
  const ByteWriter custom = ByteWriter().name("c");
  // Section 12 stands before 10 although its id is higher: the order is by place, not by number.
  // Custom sections have id 0 and are exempt from the order.
  ByteWriter s;
  s.section(0, custom)
      .section(1, kOneType)
      .section(0, custom)
      .section(2, ByteWriter().u32(1).name("m").name("f").u8(0).u8(0))
      .section(3, ByteWriter{0x01, 0x00})
      .section(4, ByteWriter{0x01, 0x70, 0x00, 0x00})
      .section(5, ByteWriter{0x01, 0x00, 0x01})
      .section(6, ByteWriter{0x01, 0x7F, 0x01, 0x41, 0x00, 0x0B})
      .section(7, ByteWriter().u32(1).name("e").u8(0).u8(1))
      .section(8, ByteWriter{0x01})
      .section(9, ByteWriter{0x01, 0x01, 0x00, 0x01, 0x01})
      .section(0, custom)
      .section(12, ByteWriter{0x01})
      .section(10, ByteWriter{0x01, 0x08, 0x00, 0xFC, 0x09, 0x00, 0xFC, 0x0D, 0x00, 0x0B})
      .section(11, ByteWriter{0x01, 0x01, 0x00})
      .section(0, custom);
  const WasmModule m = decode_ok(module_bytes(s));
  EXPECT_EQ(m.customs.size(), 4u);
  // The import takes function index 0, so start function 1 is the one defined here.
  EXPECT_EQ(m.start, 1);
  EXPECT_EQ(m.datas.size(), 1u);
  EXPECT_EQ(m.globals[0].is_mutable, true);
  // `data.drop` names a data segment, which the decoder accepts because the data count section
  // came before the code.
  EXPECT_EQ(instr_mnemonic(m.codes[0].body.nodes[0]), "data.drop");
}

// Encodings the decoder must reject, each in a module that is otherwise
// well formed.
TEST(Decode, MalformedEncodings) {
  const ByteWriter func{0x01, 0x00};
  const ByteWriter one_body{0x01, 0x02, 0x00, 0x0B};
  // Builds a module with one function and one memory. `before_code` is the place for a data count
  // section and `after_code` for a data section. The instructions start at offset 28 when
  // `before_code` is empty.
  auto with_body = [&](std::initializer_list<uint8_t> body, const ByteWriter& before_code,
                       const ByteWriter& after_code) {
    ByteWriter code;
    code.u32(1).u32(body.size() + 1).u8(0).raw(body);  // body with its closing end
    ByteWriter s;
    s.section(1, kOneType).section(3, func).section(5, ByteWriter{0x01, 0x00, 0x01});
    s.raw(before_code).section(10, code).raw(after_code);
    return s;
  };
  struct Case {
    ByteWriter rest;
    std::string message;
  };
  // Order errors are reported after id and size are read: in the first case section 3 fills 8 to
  // 10, so section 1 is refused at 13. The fifth byte of a u32 has room for bits 28 to 31; 0x10
  // there would be bit 32. If it were dropped, 0x83 0x80 0x80 0x80 0x10 would read as 3 and the
  // rest would pass as a valid section. The tenth byte of an i64 holds bit 63, and its other bits
  // must repeat that sign, which 0x01 does not.
  const Case cases[] = {
      // Sections out of order or repeated.
      {ByteWriter().section(3, ByteWriter{0x00}).section(1, ByteWriter{0x00}),
       "section 1 out of order or repeated at 13"},
      {ByteWriter().section(1, kOneType).section(1, kOneType),
       "section 1 out of order or repeated at 16"},
      {ByteWriter().section(1, kOneType).section(3, func).section(8, ByteWriter{0x00})
           .section(8, ByteWriter{0x00}).section(10, one_body),
       "section 8 out of order or repeated at 23"},
      {ByteWriter().section(1, kOneType).section(3, func).section(10, one_body)
           .section(12, ByteWriter{0x00}),
       "section 12 out of order or repeated at 26"},
      {ByteWriter().section(1, kOneType).section(10, ByteWriter{0x00}).section(3, func),
       "section 3 out of order or repeated at 19"},
      {ByteWriter().section(1, kOneType).section(3, func).section(10, one_body)
           .section(10, ByteWriter{0x00}),
       "section 10 out of order or repeated at 26"},
      {ByteWriter().section(11, ByteWriter{0x00}).section(12, ByteWriter{0x00}),
       "section 12 out of order or repeated at 13"},
      // Unused bits of a maximal-length number (a section size, a count).
      {ByteWriter().raw({0x00, 0x83, 0x80, 0x80, 0x80, 0x10, 0x01, '1', '2'}),
       "u32 LEB128 integer too large at 14"},
      {ByteWriter().section(1, ByteWriter().raw({0x01, 0x60, 0x82, 0x80, 0x80, 0x80, 0x10,
                                                 0x7F, 0x7E, 0x00})),
       "u32 LEB128 integer too large at 17"},
      {ByteWriter().section(6, ByteWriter{0x01, 0x7E, 0x00, 0x42, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x0B}),
       "i64 LEB128 integer too large at 24"},
      // Limits flags.
      {ByteWriter().section(5, ByteWriter{0x01, 0x04, 0x00}),
       "unknown memory limits flags 4 at 12"},
      {ByteWriter().section(5, ByteWriter{0x01, 0x02, 0x00}),
       "shared memory must have a maximum: limits flags 2 at 12"},
      {ByteWriter().section(4, ByteWriter{0x01, 0x70, 0x03, 0x00, 0x01}),
       "unknown table limits flags 3 at 13"},
      {ByteWriter().section(2, ByteWriter().u32(1).name("m").name("t").u8(1).u8(0x70).u8(0x08)
                                   .u8(0x00)),
       "unknown table limits flags 8 at 18"},
      {ByteWriter().section(2, ByteWriter().u32(1).name("m").name("t").u8(2).u8(0x05).u8(0x00)),
       "unknown memory limits flags 5 at 17"},
      // Mutability bytes.
      {ByteWriter().section(2, ByteWriter().u32(1).name("m").name("g").u8(3).u8(0x7F).u8(0x02)),
       "expected mutability 0x00 or 0x01, got 2 at 18"},
      {ByteWriter().section(6, ByteWriter{0x01, 0x7F, 0xFF, 0x41, 0x00, 0x0B}),
       "expected mutability 0x00 or 0x01, got 255 at 13"},
      // Element kind and element type.
      {ByteWriter().section(9, ByteWriter{0x01, 0x01, 0x42, 0x00}),
       "expected elem kind 0x00, got 66 at 13"},
      {ByteWriter().section(9, ByteWriter{0x01, 0x03, 0x70, 0x00}),
       "expected elem kind 0x00, got 112 at 13"},
      {ByteWriter().section(9, ByteWriter{0x01, 0x05, 0x7F, 0x01, 0xD2, 0x00, 0x0B}),
       "expected reference type, got 127 at 13"},
      {ByteWriter().section(9, ByteWriter{0x01, 0x06, 0x00, 0x41, 0x00, 0x0B, 0x7B, 0x00}),
       "expected reference type, got 123 at 17"},
      // The data count must agree with the data section.
      {ByteWriter().section(12, ByteWriter{0x03}).section(11, ByteWriter{0x02, 0x01, 0x00, 0x01, 0x00}),
       "data count and data section have inconsistent lengths: 3 counted, 2 segments at 18"},
      {ByteWriter().section(12, ByteWriter{0x01}).section(11, ByteWriter{0x02, 0x01, 0x00, 0x01, 0x00}),
       "data count and data section have inconsistent lengths: 1 counted, 2 segments at 18"},
      {ByteWriter().section(12, ByteWriter{0x01}),
       "data count and data section have inconsistent lengths: 1 counted, 0 segments at 11"},
      // Function bodies naming data segments need a data count section.
      {with_body({0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xFC, 0x08, 0x00, 0x00, 0x0B}, {},
                 ByteWriter().section(11, ByteWriter{0x01, 0x01, 0x00})),
       "memory.init requires a data count section at 36"},
      {with_body({0xFC, 0x09, 0x00, 0x0B}, {}, ByteWriter().section(11, ByteWriter{0x01, 0x01, 0x00})),
       "data.drop requires a data count section at 30"},
      // Reserved memory bytes inside a body.
      {with_body({0x3F, 0x01, 0x1A, 0x0B}, {}, {}), "memory.size expects 0x00 memory byte, got 1 at 30"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(module_bytes(c.rest)), c.message);
  }
  // With the data count section the same bodies decode, and a constant
  // expression is not a function body.
  const WasmModule m = decode_ok(module_bytes(
      with_body({0x41, 0x00, 0x41, 0x00, 0x41, 0x00, 0xFC, 0x08, 0x00, 0x00, 0xFC, 0x09, 0x00, 0x0B},
                ByteWriter().section(12, ByteWriter{0x01}),
                ByteWriter().section(11, ByteWriter{0x01, 0x01, 0x00}))));
  // Three constants, `memory.init` and `data.drop`; the end is not stored.
  EXPECT_EQ(m.codes[0].body.nodes.size(), 5u);
}

TEST(Decode, ElementSegments) {
  ByteWriter seg;
  seg.u32(4);
  // An active segment with its entries as expressions: `ref.func 7` and a null reference, which is
  // stored as -1.
  seg.raw({0x04, 0x41, 0x00, 0x0B, 0x02, 0xD2, 0x07, 0x0B, 0xD0, 0x70, 0x0B});  // flags 4
  seg.raw({0x05, 0x6F, 0x01, 0xD0, 0x6F, 0x0B});                                // flags 5
  // The entry is a plain function index. 0xFFFFFFFF is stored as an int32_t and so reads as -1.
  seg.raw({0x00, 0x41, 0x00, 0x0B, 0x01}).u32(0xFFFFFFFF);                      // flags 0
  seg.raw({0x01, 0x00, 0x01, 0x03});                                            // flags 1
  // The module has no functions or tables, yet it decodes: whether function 7 or table 0 exists is
  // not checked at this stage.
  const WasmModule m = decode_ok(module_bytes(ByteWriter().section(9, seg)));
  ASSERT_EQ(m.elems.size(), 4u);
  EXPECT_EQ(m.elems[0].mode.kind, ElemMode::Active);
  // Flags 4 carry no table index, so table 0 is implied.
  EXPECT_EQ(m.elems[0].mode.table, 0);
  EXPECT_EQ(m.elems[0].mode.offset.nodes[0].tag, Instr::I32Const);
  EXPECT_EQ(m.elems[0].elem_type, ValType::FuncRef);
  EXPECT_EQ(m.elems[0].funcs, (std::vector<int32_t>{7, -1}));
  EXPECT_EQ(m.elems[1].mode.kind, ElemMode::Passive);
  EXPECT_EQ(m.elems[1].elem_type, ValType::ExternRef);
  EXPECT_EQ(m.elems[1].funcs, std::vector<int32_t>{-1});
  EXPECT_EQ(m.elems[2].funcs, std::vector<int32_t>{-1});
  EXPECT_EQ(m.elems[3].mode.kind, ElemMode::Passive);
  EXPECT_EQ(m.elems[3].funcs, std::vector<int32_t>{3});
}

TEST(Decode, DataSegments) {
  ByteWriter seg;
  seg.u32(3);
  seg.raw({0x00, 0x41, 0x08, 0x0B, 0x02, 'h', 'i'});
  seg.raw({0x01, 0x01, 'p'});
  // Flags 2 give the memory index explicitly, here 1, and the segment is empty. No memory with
  // that index is declared, which the decoder does not object to.
  seg.raw({0x02, 0x01, 0x41, 0x00, 0x0B, 0x00});
  const WasmModule m = decode_ok(module_bytes(ByteWriter().section(11, seg)));
  ASSERT_EQ(m.datas.size(), 3u);
  EXPECT_EQ(m.datas[0].mode.kind, DataMode::Active);
  EXPECT_EQ(m.datas[0].bytes, (Bytes{'h', 'i'}));
  EXPECT_EQ(m.datas[1].mode.kind, DataMode::Passive);
  EXPECT_EQ(m.datas[2].mode.memory, 1);
  EXPECT_TRUE(m.datas[2].bytes.empty());
  // Five bytes are announced at 12, but from 13 on there is a single one.
  EXPECT_EQ(decode_error(module_bytes(ByteWriter().section(11, ByteWriter{0x01, 0x01, 0x05, 'a'}))),
            "unexpected EOF reading 5 bytes at 13");
}

TEST(Decode, NameSection) {
  // A module name (skipped), then function names cut off after two pairs.
  ByteWriter names;
  names.name("name");
  // Subsection 0 has size 4: the length byte and "mod".
  names.u8(0).u32(4).name("mod");
  ByteWriter funcs;
  // Announces three pairs but ends after the index 9, with no name for it. Broken names don't fail
  // the module: the two complete pairs are kept.
  funcs.u32(3).u32(0).name("zero").u32(4).name("four").u32(9);
  names.u8(1).u32(funcs.size()).raw(funcs);
  ByteWriter custom;
  custom.section(0, ByteWriter().name("other").u8(0xAB));
  custom.section(0, names);
  // A second name section replaces one name and keeps its place.
  ByteWriter names2;
  names2.name("name");
  ByteWriter funcs2;
  funcs2.u32(1).u32(0).name("again");
  names2.u8(1).u32(funcs2.size()).raw(funcs2);
  custom.section(0, names2);
  const WasmModule m = decode_ok(module_bytes(custom));
  // Name sections are taken apart and not kept among the custom sections, so "other" is the sole
  // one left.
  ASSERT_EQ(m.customs.size(), 1u);
  EXPECT_EQ(m.customs[0].name, "other");
  EXPECT_EQ(m.customs[0].bytes, Bytes{0xAB});
  ASSERT_EQ(m.func_names.size(), 2u);
  // Entries keep the order of first insertion: index 0 stays in front after the second section
  // renames it.
  EXPECT_EQ(m.func_names.begin()->first, 0);
  EXPECT_EQ(m.func_names.begin()->second, "again");
  // `find` gives a null pointer for an unknown index, so this must stop the test before the
  // pointer is read.
  ASSERT_NE(m.func_names.find(4), nullptr);
  EXPECT_EQ(*m.func_names.find(4), "four");
  EXPECT_TRUE(m.types.empty());
}

TEST(Decode, SectionsFixture) {
  const WasmModule m = decode_ok(read_fixture("sections.wasm"));
  ASSERT_EQ(m.types.size(), 2u);
  EXPECT_EQ(m.types[0].params, (std::vector<ValType>{ValType::I32, ValType::I64}));
  EXPECT_EQ(m.types[0].results, std::vector<ValType>{ValType::F32});
  ASSERT_EQ(m.imports.size(), 4u);
  EXPECT_EQ(m.imports[0].module, "env");
  EXPECT_EQ(m.imports[0].desc.kind, ImportDesc::Func);
  EXPECT_EQ(m.imports[1].desc.kind, ImportDesc::Table);
  EXPECT_EQ(m.imports[1].desc.limits, (Limits{1, 10, false, false}));
  EXPECT_EQ(m.imports[2].desc.kind, ImportDesc::Memory);
  EXPECT_EQ(m.imports[3].desc.kind, ImportDesc::Global);
  EXPECT_EQ(m.imports[3].desc.type, ValType::I64);
  EXPECT_TRUE(m.imports[3].desc.is_mutable);
  // These are type indexes: the first defined function has type 1, the second type 0.
  EXPECT_EQ(m.funcs, (std::vector<int32_t>{1, 0}));
  ASSERT_EQ(m.tables.size(), 1u);
  EXPECT_EQ(m.tables[0].elem, ValType::ExternRef);
  ASSERT_EQ(m.globals.size(), 1u);
  // Floating-point constants are compared by bits, which keeps signs and NaN patterns exact; this
  // one is 1.5.
  EXPECT_EQ(m.globals[0].init.nodes[0].f64_bits(), 0x3FF8000000000000u);
  ASSERT_EQ(m.exports.size(), 2u);
  EXPECT_EQ(m.exports[1].kind, 3);
  EXPECT_EQ(m.start, 1);
  ASSERT_EQ(m.elems.size(), 3u);
  EXPECT_EQ(m.elems[0].funcs, (std::vector<int32_t>{1, 0}));
  // -1 stands for a null entry.
  EXPECT_EQ(m.elems[1].funcs, (std::vector<int32_t>{1, -1}));
  EXPECT_EQ(m.elems[2].mode.kind, ElemMode::Declarative);
  ASSERT_EQ(m.datas.size(), 2u);
  EXPECT_EQ(m.datas[1].mode.kind, DataMode::Passive);
  ASSERT_EQ(m.codes.size(), 2u);
  EXPECT_EQ(m.codes[0].locals.size(), 3u);
  // `nodes` holds a body's instructions in one flat list; `seq` and `body` walk one nesting level
  // of it, so the loop is reached through the block.
  const InstrRef block = m.codes[0].body.seq().front();
  EXPECT_EQ(block.tag(), Instr::Block);
  const InstrRef loop = block.body().front();
  EXPECT_EQ(loop.tag(), Instr::Loop);
  EXPECT_EQ(loop.body().size(), 3u);
  // The second instruction at the top level; the first one is stepped over.
  const InstrRef if_node = *std::next(m.codes[1].body.seq().begin());
  EXPECT_EQ(if_node->block_type(), (BlockType{BlockType::Value, ValType::F32, 0}));
  // The bits of 2.0 as an f32, taken from the else branch.
  EXPECT_EQ(if_node.else_body().front()->f32_bits(), 0x40000000u);
  EXPECT_TRUE(m.func_names.empty());

  // The same module with its name section.
  const WasmModule named = decode_ok(read_fixture("sections-names.wasm"));
  ASSERT_NE(named.func_names.find(1), nullptr);
  // Index 0 is the imported function; the defined ones follow as 1 and 2.
  EXPECT_EQ(*named.func_names.find(0), "imp");
  EXPECT_EQ(*named.func_names.find(1), "run");
  EXPECT_EQ(*named.func_names.find(2), "calc");
  EXPECT_TRUE(named.customs.empty());
}

TEST(Decode, ThreadsAndSimdFixture) {
  const WasmModule m = decode_ok(read_fixture("threads_simd.wasm"));
  ASSERT_EQ(m.memories.size(), 1u);
  EXPECT_TRUE(m.memories[0].shared);
  EXPECT_EQ(m.memories[0].max, 1);
  std::vector<std::string> texts;
  for (const FuncBody& body : m.codes) {
    // Joins the instructions of all bodies into one list, so a body boundary is not visible in the
    // expected text.
    for (const Instr& n : body.body.nodes) texts.emplace_back(instr_mnemonic(n));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "local.get", "i32.const", "i32.atomic.rmw.add", "drop", "local.get",
                       "i32.const", "i64.const", "memory.atomic.wait32", "atomic.fence",
                       "local.get", "local.get", "i8x16.shuffle", "i32x4.extract_lane",
                       "i32x4.splat", "local.get", "f64x2.add"}));
  // The alignment is stored as a power of two: 2 means 4 bytes, with offset 8.
  EXPECT_EQ(m.codes[0].body.nodes[2].memarg(), (MemArg{2, 8}));
  // Shuffle lanes pick from the 32 bytes of both operands, so 31 is the last byte of the second
  // one and the highest lane allowed.
  EXPECT_EQ(m.codes[1].body.at(2).shuffle_lanes()[15], 31);
}

TEST(Decode, BodyHelper) {
  const WasmModule m = decode_ok(module_with_body(ByteWriter{0x41, 0x05, 0x1A, 0x0B}));
  // A constant and a drop; the closing end passed to the helper gets no node.
  EXPECT_EQ(m.codes[0].body.nodes.size(), 2u);
}

}  // namespace
}  // namespace corvane::wasm
