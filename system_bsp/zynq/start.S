/* Reset entry, exception vectors and the L1 cache maintenance routines of the CPU0 image.
   Everything before quad_board_start runs without a C environment. */

#define MODE_USR 0x10
#define MODE_FIQ 0x11
#define MODE_IRQ 0x12
#define MODE_SVC 0x13
#define MODE_ABT 0x17
#define MODE_UND 0x1B
#define MODE_SYS 0x1F
#define MODE_MASK 0x1F
#define PSR_I 0x80
#define PSR_F 0x40
#define PSR_T 0x20

#define SCTLR_M (1 << 0)
#define SCTLR_A (1 << 1)
#define SCTLR_C (1 << 2)
#define SCTLR_Z (1 << 11)
#define SCTLR_I (1 << 12)
#define SCTLR_V (1 << 13)

/* Offsets in the fault frame handed to quad_fault_report (see exceptions.cpp). */
#define FRAME_SP 52
#define FRAME_LR 56
#define FRAME_PC 60
#define FRAME_PSR 64
#define FRAME_FAR 68
#define FRAME_FSR 72
#define FRAME_KIND 76
#define FRAME_SIZE 80

    .syntax unified
    .arm

    .section .vectors, "ax"
    .align 5
    .global quad_vectors
quad_vectors:
    ldr pc, vector_reset
    ldr pc, vector_undefined
    ldr pc, vector_svc
    ldr pc, vector_prefetch_abort
    ldr pc, vector_data_abort
    ldr pc, vector_unused
    ldr pc, vector_irq
    ldr pc, vector_fiq
vector_reset:          .word _start
vector_undefined:      .word undefined_entry
vector_svc:            .word svc_entry
vector_prefetch_abort: .word prefetch_abort_entry
vector_data_abort:     .word data_abort_entry
vector_unused:         .word unused_entry
vector_irq:            .word irq_entry
vector_fiq:            .word fiq_entry

    .section .boot, "ax"
    .align 2
    .global _start
    .type _start, %function
_start:
    /* A boot loader or debugger may hand over in any privileged mode with anything enabled. */
    cpsid aif, #MODE_SVC
    ldr sp, =__svc_stack_top

    /* Caches left on hold live data (the image itself, if the loader wrote it through them):
       write them back before turning them off. Caches found off may hold stale lines: drop them. */
    mrc p15, 0, r4, c1, c0, 0
    tst r4, #SCTLR_C
    beq 1f
    bl quad_dcache_clean_invalidate_all
1:  bic r4, r4, #(SCTLR_M | SCTLR_A | SCTLR_C)
    bic r4, r4, #(SCTLR_Z | SCTLR_I | SCTLR_V)   /* vectors through VBAR */
    mcr p15, 0, r4, c1, c0, 0
    isb
    bl quad_dcache_invalidate_all
    mov r0, #0
    mcr p15, 0, r0, c7, c5, 0      /* ICIALLU */
    mcr p15, 0, r0, c7, c5, 6      /* BPIALL */
    mcr p15, 0, r0, c8, c7, 0      /* TLBIALL */
    dsb
    isb

    ldr r0, =quad_vectors
    mcr p15, 0, r0, c12, c0, 0     /* VBAR */

    cps #MODE_IRQ
    ldr sp, =__irq_stack_top
    cps #MODE_FIQ
    ldr sp, =__fiq_stack_top
    cps #MODE_ABT
    ldr sp, =__abt_stack_top
    cps #MODE_UND
    ldr sp, =__und_stack_top
    cps #MODE_SYS
    ldr sp, =__sys_stack_top
    cps #MODE_SVC
    ldr sp, =__svc_stack_top

    /* The compiler emits VFP instructions for float code, varargs and block copies: the unit must be
       on before the first line of C++. */
    mrc p15, 0, r0, c1, c0, 2      /* CPACR: full access to CP10 and CP11 */
    orr r0, r0, #(0xF << 20)
    mcr p15, 0, r0, c1, c0, 2
    isb
    mov r0, #0x40000000            /* FPEXC.EN */
    vmsr fpexc, r0
    mov r0, #0                     /* round to nearest, no flush-to-zero, no traps */
    vmsr fpscr, r0

    /* Translation table, MMU and caches; this touches only the stack and the table. */
    bl quad_mmu_enable

    /* Zero the statics with the caches on: the log store makes this several megabytes. */
    ldr r0, =__bss_start__
    ldr r1, =__bss_end__
    mov r2, #0
    mov r3, #0
2:  cmp r0, r1
    strdlo r2, r3, [r0], #8
    blo 2b

    bl quad_board_start
3:  wfi
    b 3b
    .size _start, . - _start

/* Exception entries: build a fault frame on this mode's stack and report. None returns. */
    .macro FAULT_ENTRY name, kind, lr_offset, far_reg, fsr_reg
    .type \name, %function
\name:
    sub sp, sp, #FRAME_SIZE
    stmia sp, {r0-r12}
    sub r0, lr, #\lr_offset
    str r0, [sp, #FRAME_PC]
    mrs r1, spsr
    str r1, [sp, #FRAME_PSR]
    .ifc \far_reg, dfar
    mrc p15, 0, r2, c6, c0, 0      /* DFAR */
    mrc p15, 0, r3, c5, c0, 0      /* DFSR */
    .else
    .ifc \far_reg, ifar
    mrc p15, 0, r2, c6, c0, 2      /* IFAR */
    mrc p15, 0, r3, c5, c0, 1      /* IFSR */
    .else
    mov r2, #0
    mov r3, #0
    .endif
    .endif
    str r2, [sp, #FRAME_FAR]
    str r3, [sp, #FRAME_FSR]
    mov r2, #\kind
    str r2, [sp, #FRAME_KIND]
    /* The interrupted mode's sp and lr: visit that mode (USR through SYS, which shares them). */
    and r2, r1, #MODE_MASK
    cmp r2, #MODE_USR
    moveq r2, #MODE_SYS
    mrs r3, cpsr
    bic r4, r3, #MODE_MASK
    orr r4, r4, r2
    orr r4, r4, #(PSR_I | PSR_F)
    mov r0, sp
    msr cpsr_c, r4
    mov r5, sp
    mov r6, lr
    msr cpsr_c, r3
    str r5, [r0, #FRAME_SP]
    str r6, [r0, #FRAME_LR]
    bl quad_fault_report
4:  wfi
    b 4b
    .size \name, . - \name
    .endm

    /* Kinds match enum fault_kind in exceptions.cpp. The undefined entry's pc is corrected there
       for Thumb code (the C library is Thumb-2). */
    FAULT_ENTRY undefined_entry, 0, 4, none, none
    FAULT_ENTRY svc_entry, 1, 4, none, none
    FAULT_ENTRY prefetch_abort_entry, 2, 4, ifar, ifsr
    FAULT_ENTRY data_abort_entry, 3, 8, dfar, dfsr
    FAULT_ENTRY unused_entry, 4, 4, none, none
    FAULT_ENTRY irq_entry, 5, 4, none, none
    FAULT_ENTRY fiq_entry, 6, 4, none, none

/* L1 data cache maintenance by set and way over every level the cache hierarchy reports as
   holding data. Registers only between the loop and the caller's next step, so a caller may switch
   the cache off right after without losing a line. */
    .macro DCACHE_BY_SET_WAY name, crm
    .global \name
    .type \name, %function
\name:
    push {r4-r11}
    dmb
    mrc p15, 1, r0, c0, c0, 1      /* CLIDR */
    ands r3, r0, #0x07000000       /* LoC */
    mov r3, r3, lsr #23            /* LoC * 2 */
    beq 9f
    mov r10, #0                    /* level * 2 */
5:  add r2, r10, r10, lsr #1       /* level * 3 */
    mov r1, r0, lsr r2
    and r1, r1, #7                 /* cache type at this level */
    cmp r1, #2
    blt 8f                         /* no data cache here */
    mcr p15, 2, r10, c0, c0, 0     /* CSSELR */
    isb
    mrc p15, 1, r1, c0, c0, 0      /* CCSIDR */
    and r2, r1, #7
    add r2, r2, #4                 /* log2(line bytes) */
    movw r4, #0x3FF
    ands r4, r4, r1, lsr #3        /* ways - 1 */
    clz r5, r4                     /* way field position */
    movw r7, #0x7FFF
    ands r7, r7, r1, lsr #13       /* sets - 1 */
6:  mov r9, r4
7:  orr r11, r10, r9, lsl r5
    orr r11, r11, r7, lsl r2
    mcr p15, 0, r11, c7, \crm, 2
    subs r9, r9, #1
    bge 7b
    subs r7, r7, #1
    bge 6b
8:  add r10, r10, #2
    cmp r3, r10
    bgt 5b
9:  mov r10, #0
    mcr p15, 2, r10, c0, c0, 0
    dsb
    isb
    pop {r4-r11}
    bx lr
    .size \name, . - \name
    .endm

    DCACHE_BY_SET_WAY quad_dcache_clean_invalidate_all, c14   /* DCCISW */
    DCACHE_BY_SET_WAY quad_dcache_invalidate_all, c6          /* DCISW */

/* Clean and invalidate, then switch the data cache off, with no store in between. */
    .global quad_dcache_disable
    .type quad_dcache_disable, %function
quad_dcache_disable:
    push {r4, lr}
    bl quad_dcache_clean_invalidate_all
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #SCTLR_C
    mcr p15, 0, r0, c1, c0, 0
    dsb
    isb
    pop {r4, pc}
    .size quad_dcache_disable, . - quad_dcache_disable

    .global quad_dcache_enable
    .type quad_dcache_enable, %function
quad_dcache_enable:
    mrc p15, 0, r0, c1, c0, 0
    tst r0, #SCTLR_C
    bxne lr
    push {r4, lr}
    bl quad_dcache_invalidate_all
    mrc p15, 0, r0, c1, c0, 0
    orr r0, r0, #SCTLR_C
    mcr p15, 0, r0, c1, c0, 0
    dsb
    isb
    pop {r4, pc}
    .size quad_dcache_enable, . - quad_dcache_enable

    .global quad_icache_enable
    .type quad_icache_enable, %function
quad_icache_enable:
    mrc p15, 0, r0, c1, c0, 0
    tst r0, #SCTLR_I
    bxne lr
    mov r1, #0
    mcr p15, 0, r1, c7, c5, 0      /* ICIALLU */
    dsb
    orr r0, r0, #SCTLR_I
    mcr p15, 0, r0, c1, c0, 0
    isb
    bx lr
    .size quad_icache_enable, . - quad_icache_enable

    .global quad_icache_disable
    .type quad_icache_disable, %function
quad_icache_disable:
    mrc p15, 0, r0, c1, c0, 0
    bic r0, r0, #SCTLR_I
    mcr p15, 0, r0, c1, c0, 0
    isb
    mov r1, #0
    mcr p15, 0, r1, c7, c5, 0      /* ICIALLU */
    dsb
    isb
    bx lr
    .size quad_icache_disable, . - quad_icache_disable
