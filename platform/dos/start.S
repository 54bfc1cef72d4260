// QVX.EXE's machine-level pieces: the entry stub, the INT thunks, the interrupt stubs and the
// string functions that the compiler calls.
//
// Memory model: the load image starts at the load segment L (PSP + 10h), and CS, DS, ES and SS
// all hold L, so that a 32-bit near pointer is an offset from L for code, data and stack alike.
// Code and stacks lie in the first 64 KiB (the linker script asserts it). Data above 64 KiB
// and the rest of conventional memory are reached with 32-bit offsets through DS and ES, whose
// limits the stub raises to 4 GiB ("unreal" mode: protected mode for a moment, a flat data
// descriptor loaded, back to real mode; the limits stay in the descriptor caches).
//
// Everything up to the processor check is 8086 code, so that an 8086 or a 286 gets the fatal
// message instead of a crash.

#undef i386  // the preprocessor's predefined macro, not the processor of .arch

	.code16

	.section .text.qvx_start, "ax"
	.arch	i8086				// no 386 jumps or prefixes before the check
	.globl	_start
_start:
	// DOS hands over with DS = ES = PSP and SS:SP from the header (SS = L).
	movw	%ds, %bx
	movw	%cs, %ax
	movw	%ax, %ds
	pushf
	// An 8086 pushes the decremented stack pointer.
	push	%sp
	pop	%ax
	cmpw	%sp, %ax
	jne	.Lnot386
	// A 286 in real mode always clears FLAGS bits 12..14; a 386 keeps them.
	pushf
	pop	%ax
	orw	$0x7000, %ax
	push	%ax
	popf
	pushf
	pop	%ax
	testw	$0x7000, %ax
	jz	.Lnot386
	popf

	.arch	i386
	// From here on: 386 code. A V86 monitor (EMM386 and the like) would trap the switch to
	// protected mode; the machine status word tells.
	smsw	%ax
	testb	$1, %al
	jnz	.Lvirtual86

	cli
	movw	%cs, %ax
	movzwl	%ax, %eax
	shll	$4, %eax
	movl	%eax, %edx			// the load segment's linear address
	addl	$qvx_gdt, %eax
	movl	%eax, qvx_gdt_pointer + 2
	lgdtl	qvx_gdt_pointer
	movl	%cr0, %eax
	orb	$1, %al
	movl	%eax, %cr0
	jmp	1f
1:	movw	$8, %cx				// the flat data descriptor
	movw	%cx, %ds
	movw	%cx, %es
	movw	%cx, %fs
	movw	%cx, %gs
	andb	$0xFE, %al
	movl	%eax, %cr0
	jmp	2f
2:	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ax, %ss
	movl	$qvx_stack_top, %esp
	xorw	%ax, %ax
	movw	%ax, %fs
	movw	%ax, %gs
	sti
	cld
	addr32 movl %edx, qvx_load_linear
	addr32 movw %bx, qvx_psp

	// The variables without an initial value: DOS does not clear the memory behind the file.
	movl	$__bss_start, %edi
	movl	$__bss_end, %ecx
	subl	%edi, %ecx
	xorl	%eax, %eax
	addr32 rep stosb

	calll	qvx_platform_start
	calll	qvx_dos_main
	movw	$0x4CFF, %ax
	int	$0x21

// 8086 code: the fatal exit of the processor check, with the program's own message.
	.arch	i8086
.Lnot386:
	movw	$qvx_fatal_prefix, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	%cs, %ax
	addw	$qvx_need386_paragraph, %ax
	movw	%ax, %ds
	movw	$qvx_need386_offset, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	$0x4CFF, %ax
	int	$0x21

.Lvirtual86:
	movw	$qvx_fatal_prefix, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	$qvx_need_real_mode, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	$0x4CFF, %ax
	int	$0x21

qvx_fatal_prefix:
	.ascii	"\aFATAL ERROR: $"
qvx_need_real_mode:
	.ascii	"Sorry, real mode required: start DOS without EMM386 or other V86 memory managers...\r\n$"

	.arch	i386
	.balign	8
qvx_gdt:
	.quad	0
	// Base 0, limit 4 GiB (granularity 4 KiB), present, writable data.
	.word	0xFFFF, 0x0000
	.byte	0x00, 0x92, 0x8F, 0x00
qvx_gdt_pointer:
	.word	15
	.long	0

// ---------------------------------------------------------------------------------------------
// INT thunks: void qvx_intNN(QvxRegisters*). The structure holds EAX, EBX, ECX, EDX, ESI, EDI
// (offsets 0..20), DS (24), ES (26) and, on return, FLAGS (28). All registers of the caller
// are kept.
// ---------------------------------------------------------------------------------------------

	.text
.macro	QVX_INT_THUNK name, vector
	.globl	\name
\name:
	pushal
	pushw	%ds
	pushw	%es
	movl	40(%esp), %esi
	pushw	24(%esi)
	movw	26(%esi), %es
	movl	0(%esi), %eax
	movl	4(%esi), %ebx
	movl	8(%esi), %ecx
	movl	12(%esi), %edx
	movl	20(%esi), %edi
	movl	16(%esi), %esi
	popw	%ds
	int	$\vector
	pushfw
	pushw	%ds
	pushw	%es
	pushl	%esi
	pushl	%eax
	movw	%cs, %ax
	movw	%ax, %ds
	movl	54(%esp), %esi
	popl	%eax
	movl	%eax, 0(%esi)
	movl	%ebx, 4(%esi)
	movl	%ecx, 8(%esi)
	movl	%edx, 12(%esi)
	movl	%edi, 20(%esi)
	popl	%eax
	movl	%eax, 16(%esi)
	popw	%ax
	movw	%ax, 26(%esi)
	popw	%ax
	movw	%ax, 24(%esi)
	popw	%ax
	movw	%ax, 28(%esi)
	popw	%es
	popw	%ds
	popal
	retl
.endm

	QVX_INT_THUNK qvx_int10, 0x10
	QVX_INT_THUNK qvx_int15, 0x15
	QVX_INT_THUNK qvx_int16, 0x16
	QVX_INT_THUNK qvx_int21, 0x21

// ---------------------------------------------------------------------------------------------
// Interrupt stubs: the far entry points that HandlerAddress hands out, one per handler slot.
// Each saves every register and segment, loads the program's segments and, unless it
// interrupted a handler, the interrupt stack, clears the direction flag, calls the slot's
// handler and returns with IRET.
// ---------------------------------------------------------------------------------------------

	.globl	qvx_irq_stubs
	.balign	8, 0x90				// eight bytes a stub, from here (kStubBytes)
qvx_irq_stubs:
	.irp	slot, 0, 1, 2, 3
	pushw	$(\slot * 4)
	jmp	qvx_irq_common
	.balign	8, 0x90
	.endr

qvx_irq_common:
	pushal
	pushw	%ds
	pushw	%es
	pushw	%fs
	pushw	%gs
	movw	%sp, %bp
	movzwl	40(%bp), %ebx			// the slot's offset in the handler table
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	movw	%ss, %dx
	movl	%esp, %ecx
	addr32 cmpb $0, qvx_irq_depth
	jne	1f
	movw	%ax, %ss
	movl	$qvx_irq_stack_top, %esp
1:	addr32 incb qvx_irq_depth
	addr32 incl qvx_irq_count
	pushl	%ecx
	pushw	%dx
	cld
	addr32 calll *qvx_irq_handlers(%ebx)
	popw	%dx
	popl	%ecx
	addr32 decb qvx_irq_depth
	movw	%dx, %ss
	movl	%ecx, %esp
	popw	%gs
	popw	%fs
	popw	%es
	popw	%ds
	popal
	addw	$2, %sp
	iret

// ---------------------------------------------------------------------------------------------
// The C library functions that the compiler calls. DS = ES = L, 32-bit offsets throughout.
// ---------------------------------------------------------------------------------------------

	.globl	memcpy
memcpy:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %edi
	movl	16(%esp), %esi
	movl	20(%esp), %ecx
	movl	%edi, %eax
	movl	%ecx, %edx
	shrl	$2, %ecx
	addr32 rep movsl
	movl	%edx, %ecx
	andl	$3, %ecx
	addr32 rep movsb
	popl	%edi
	popl	%esi
	retl

	.globl	memmove
memmove:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %edi
	movl	16(%esp), %esi
	movl	20(%esp), %ecx
	movl	%edi, %eax
	cmpl	%esi, %edi
	jbe	1f
	leal	(%esi,%ecx), %edx
	cmpl	%edx, %edi
	jae	1f
	// The destination overlaps the source's end: copy backwards.
	leal	-1(%esi,%ecx), %esi
	leal	-1(%edi,%ecx), %edi
	std
	addr32 rep movsb
	cld
	jmp	2f
1:	addr32 rep movsb
2:	popl	%edi
	popl	%esi
	retl

	.globl	memset
memset:
	pushl	%edi
	movl	8(%esp), %edi
	movl	12(%esp), %eax
	movl	16(%esp), %ecx
	movl	%edi, %edx
	addr32 rep stosb
	movl	%edx, %eax
	popl	%edi
	retl

	.globl	memcmp
memcmp:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %ecx
	xorl	%eax, %eax
	jecxz	1f
	addr32 repe cmpsb
	je	1f
	movzbl	-1(%esi), %eax
	movzbl	-1(%edi), %ecx
	subl	%ecx, %eax
1:	popl	%edi
	popl	%esi
	retl

	.data
	.globl	qvx_psp, qvx_load_linear
qvx_psp:
	.word	0
	.balign	4
qvx_load_linear:
	.long	0
	.globl	qvx_irq_count
qvx_irq_count:					// interrupts taken, for the test build's timing
	.long	0
	.globl	qvx_irq_depth
qvx_irq_depth:					// handlers running now; the test build's hooks read it
	.byte	0
