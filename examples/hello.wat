;; A small module: an imported function, a memory with data, globals, and
;; two exported functions with a loop and a call.
(module
  (import "env" "log" (func $log (param i32 i32)))
  (memory (export "memory") 1 4)
  (global $counter (export "counter") (mut i32) (i32.const 7))
  (global (export "scale") f64 (f64.const 2.5))
  (data (i32.const 16) "hello, corvane\n")
  (func $fib (export "fib") (param $n i32) (result i64)
    (local $a i64) (local $b i64) (local $t i64)
    (local.set $b (i64.const 1))
    (block $done
      (loop $next
        (br_if $done (i32.eqz (local.get $n)))
        (local.set $t (i64.add (local.get $a) (local.get $b)))
        (local.set $a (local.get $b))
        (local.set $b (local.get $t))
        (local.set $n (i32.sub (local.get $n) (i32.const 1)))
        (br $next)))
    (local.get $a))
  (func (export "greet")
    (global.set $counter (i32.add (global.get $counter) (i32.const 1)))
    (call $log (i32.const 16) (i32.const 15)))
  (export "log" (func $log)))
