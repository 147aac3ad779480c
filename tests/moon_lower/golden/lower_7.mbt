// wasm func #8
///|
pub fn f_8(rt : @rt.Runtime, p_0 : Int) -> Int {
  let _ = rt.mem.grow(p_0)
  b0~: {
    l1~: while true {
      let v_2 = @rt.b2i(p_0 == 0)
      if v_2 != 0 {
        break b0~
      } else {
      }
      continue l1~
    }
  }
  let v_3 = rt.mem.size()
  return v_3
}
