// wasm func #3
///|
pub fn f_3(rt : @rt.Runtime, p_0 : Int) -> Int {
  b0~: {
    b1~: {
      b2~: {
        if p_0 != 0 {
        } else {
          break b2~
        }
        if p_0 != 1 {
        } else {
          break b1~
        }
        break b0~
      }
      let v_1 = 10
      return v_1
    }
    let v_2 = 20
    return v_2
  }
  let v_3 = 30
  return v_3
}
