;; A small module: two imported functions that read and write its memory, a
;; memory with data, globals, and exported functions with a loop and calls.
(module
  ;; log(ptr, len): the host prints len bytes of memory at ptr.
  (import "env" "log" (func $log (param i32 i32)))
  ;; name(ptr, cap) -> len: the host writes a name of at most cap bytes at
  ;; ptr and returns its length.
  (import "env" "name" (func $name (param i32 i32) (result i32)))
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
  ;; Logs the greeting at 16 once more, counting the calls.
  (func (export "greet")
    (global.set $counter (i32.add (global.get $counter) (i32.const 1)))
    (call $log (i32.const 16) (i32.const 15)))
  ;; Asks the host for a name, writes "hello, <name>\n" over the greeting
  ;; and logs it; returns the name's length.
  (func (export "greet_name") (result i32)
    (local $len i32)
    (local.set $len (call $name (i32.const 23) (i32.const 16)))
    (i32.store8 (i32.add (i32.const 23) (local.get $len)) (i32.const 10))
    (call $log (i32.const 16) (i32.add (local.get $len) (i32.const 8)))
    (local.get $len))
  (export "log" (func $log)))
