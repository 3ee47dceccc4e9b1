/* Memory layout of the CPU0 image in DDR: code and data from 0x00100000, then the zeroed statics,
   a bounded heap, an unmapped 1 MB guard below the stacks, the mode stacks and the MMU table. */

ENTRY(_start)

/* Named sizes; any of them can be changed with -Wl,--defsym=NAME=VALUE. */
STACK_SIZE     = DEFINED(STACK_SIZE)     ? STACK_SIZE     : 0x40000;   /* SVC: main and everything it calls */
HEAP_SIZE      = DEFINED(HEAP_SIZE)      ? HEAP_SIZE      : 0x400000;  /* malloc fails beyond this */
ABT_STACK_SIZE = DEFINED(ABT_STACK_SIZE) ? ABT_STACK_SIZE : 0x2000;    /* fault reports */
UND_STACK_SIZE = DEFINED(UND_STACK_SIZE) ? UND_STACK_SIZE : 0x2000;
IRQ_STACK_SIZE = DEFINED(IRQ_STACK_SIZE) ? IRQ_STACK_SIZE : 0x800;     /* no interrupt is enabled */
FIQ_STACK_SIZE = DEFINED(FIQ_STACK_SIZE) ? FIQ_STACK_SIZE : 0x800;
SYS_STACK_SIZE = DEFINED(SYS_STACK_SIZE) ? SYS_STACK_SIZE : 0x800;

MEMORY
{
  /* The DDR window every master can reach; the low megabyte belongs to the boot loader. */
  ddr (rwx) : ORIGIN = 0x00100000, LENGTH = 0x3FF00000
}

SECTIONS
{
  .text : ALIGN(32)
  {
    __image_start = .;
    KEEP(*(.vectors))
    *(.boot)
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
  } > ddr

  .rodata : ALIGN(8)
  {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  } > ddr

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > ddr
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > ddr

  .preinit_array : ALIGN(4)
  {
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > ddr
  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
  } > ddr
  .fini_array : ALIGN(4)
  {
    __fini_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP(*(.fini_array .dtors))
    __fini_array_end = .;
  } > ddr

  .data : ALIGN(8)
  {
    *(.data .data.* .gnu.linkonce.d.*)
  } > ddr

  /* Zeroed by the start-up code (the loader need not do it): the flight log store lives here. */
  .bss (NOLOAD) : ALIGN(32)
  {
    __bss_start__ = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(32);
    __bss_end__ = .;
  } > ddr

  .heap (NOLOAD) : ALIGN(32)
  {
    __heap_start = .;
    . += HEAP_SIZE;
    __heap_end = .;
  } > ddr

  /* Left out of the translation table: a stack overflow is a data abort, not a corrupted heap. */
  .stack_guard (NOLOAD) : ALIGN(0x100000)
  {
    __stack_guard_start = .;
    . += 0x100000;
    __stack_guard_end = .;
  } > ddr

  .stack (NOLOAD) : ALIGN(32)
  {
    __svc_stack_limit = .;
    . += STACK_SIZE;
    __svc_stack_top = .;
    . += ABT_STACK_SIZE;
    __abt_stack_top = .;
    . += UND_STACK_SIZE;
    __und_stack_top = .;
    . += IRQ_STACK_SIZE;
    __irq_stack_top = .;
    . += FIQ_STACK_SIZE;
    __fiq_stack_top = .;
    . += SYS_STACK_SIZE;
    __sys_stack_top = .;
  } > ddr

  /* First-level translation table: 4096 section entries, 16 KB aligned. */
  .mmu_table (NOLOAD) : ALIGN(0x4000)
  {
    __mmu_table = .;
    . += 0x4000;
  } > ddr

  __image_end = .;

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(__stack_guard_start % 0x100000 == 0, "the stack guard must be a whole section")
ASSERT(__svc_stack_top % 8 == 0, "stacks must stay 8-byte aligned")
