// wasm func #1
///|
pub fn f_1(rt : @rt.Runtime, p_0 : Int) -> Int {
  if p_0.reinterpret_as_uint() >= rt.tables[0].length().reinterpret_as_uint() {
    abort("wasm trap: out of bounds table access")
  } else {
  }
  let v_2 = 2
  if p_0.reinterpret_as_uint() >= rt.tables[0].length().reinterpret_as_uint() {
    abort("wasm trap: out of bounds table access")
  } else {
  }
  rt.table_set(0, p_0, v_2)
  let v_3 = -1
  let v_4 = 1
  let _ = rt.table_grow(0, v_3, v_4)
  let v_6 = 0
  let v_7 = -1
  let v_8 = 1
  rt.table_fill(0, v_6, v_7, v_8)
  let v_9 = 0
  let v_10 = 1
  let v_11 = 1
  rt.table_copy(0, 0, v_9, v_10, v_11)
  let v_12 = 0
  let v_13 = 0
  let v_14 = 3
  rt.memory_init(0, v_12, v_13, v_14)
  rt.data_drop(0)
  let v_15 = 4
  let v_16 = 0
  let v_17 = 3
  rt.mem.copy(v_15, v_16, v_17)
  let v_18 = 8
  let v_19 = 255
  let v_20 = 2
  rt.mem.fill(v_18, v_19, v_20)
  let v_21 = rt.table_size(0)
  if p_0.reinterpret_as_uint() >= rt.tables[0].length().reinterpret_as_uint() {
    abort("wasm trap: out of bounds table access")
  } else {
  }
  let v_22 = rt.table_get(0, p_0)
  let v_23 = @rt.b2i(v_22 < 0)
  let v_24 = v_21 + v_23
  return v_24
}
