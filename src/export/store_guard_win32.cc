// The guard frame of store_guard.h, by hand: GCC for i686 Windows has no
// __try, so the registration record on the fs:[0] chain and its handler are
// written here in assembly.
//
// vantry_guarded_call(thunk, context, result), cdecl; it clears the
// direction flag when the thunk returns, which the ABI says a callee leaves
// clear but a store of another compiler might not. Its frame, from the
// stack pointer up while the thunk runs:
//   +0  next record in the chain      +8   stack pointer to resume with
//   +4  vantry_guard_handler          +12  frame pointer to resume with
// then the saved edi, esi, ebx and ebp, the return address and arguments.
//
// vantry_guard_handler(record, frame, context, dispatcher), cdecl: for code
// 0xE06D7363 in the search phase it unwinds every frame above the guard
// (RtlUnwind calls their handlers, which run the store's destructors),
// takes the guard's record off the chain, drops the dispatcher's frames by
// resuming on the guard's own stack and returns 0 from
// vantry_guarded_call. Anything else, and every unwind passing through,
// gets ExceptionContinueSearch: the exception goes on as if the guard were
// not there.
#if !defined(_WIN32) || !defined(__i386__)
#error "the store guard frame is written for 32-bit Windows"
#endif

__asm__(
    "  .text\n"
    "  .p2align 4\n"
    "  .globl vantry_guarded_call\n"
    "vantry_guarded_call:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  subl $16, %esp\n"
    "  movl %fs:0, %eax\n"
    "  movl %eax, 0(%esp)\n"
    "  movl $vantry_guard_handler, 4(%esp)\n"
    "  movl %esp, 8(%esp)\n"
    "  movl %ebp, 12(%esp)\n"
    "  movl %esp, %fs:0\n"
    "  pushl 12(%ebp)\n"
    "  call *8(%ebp)\n"
    "  cld\n"  // a store may return with the direction flag set
    "  leal -28(%ebp), %esp\n"
    "  movl 16(%ebp), %ecx\n"
    "  movl %eax, (%ecx)\n"
    "  movl 0(%esp), %eax\n"
    "  movl %eax, %fs:0\n"
    "  movl $1, %eax\n"
    "vantry_guard_return:\n"
    "  addl $16, %esp\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    "\n"
    "  .p2align 4\n"
    "vantry_guard_handler:\n"
    "  movl 4(%esp), %eax\n"
    "  cmpl $0xE06D7363, 0(%eax)\n"  // ExceptionCode
    "  jne 1f\n"
    "  testl $6, 4(%eax)\n"  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    "  jnz 1f\n"
    "  movl 8(%esp), %ecx\n"
    "  pushl $0\n"    // ReturnValue
    "  pushl %eax\n"  // ExceptionRecord
    "  pushl $2f\n"   // TargetIp: right behind the call
    "  pushl %ecx\n"  // TargetFrame: the guard's record stays on the chain
    "  call *__imp__RtlUnwind@16\n"
    "2:\n"
    "  movl 8(%esp), %ecx\n"
    "  movl 0(%ecx), %eax\n"
    "  movl %eax, %fs:0\n"
    "  movl 12(%ecx), %ebp\n"
    "  movl 8(%ecx), %esp\n"
    "  cld\n"
    "  xorl %eax, %eax\n"
    "  jmp vantry_guard_return\n"
    "1:\n"
    "  movl $1, %eax\n"  // ExceptionContinueSearch
    "  ret\n");
