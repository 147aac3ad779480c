;; A small module without defined functions: an imported function, a memory
;; with data, globals and exports.
(module
  (import "env" "log" (func $log (param i32 i32)))
  (memory (export "memory") 1 4)
  (global $counter (export "counter") (mut i32) (i32.const 7))
  (global (export "scale") f64 (f64.const 2.5))
  (data (i32.const 16) "hello, corvane\n")
  (export "log" (func $log)))
