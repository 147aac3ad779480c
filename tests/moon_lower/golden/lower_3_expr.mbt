// wasm func #4
///|
pub fn f_4(rt : @rt.Runtime, p_0 : Int, p_1 : Int) -> Int {
  let mut rs_2_0 : Int = 0
  if p_0 == 0 {
    let v_4 = if p_0.reinterpret_as_uint() < p_1.reinterpret_as_uint() { p_0 } else { p_1 }
    rs_2_0 = v_4
  } else {
    let v_5 = @rt.i32_div_s(p_1, p_0)
    rs_2_0 = v_5
  }
  let v_6 = rs_2_0
  return v_6
}
