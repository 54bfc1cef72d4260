/* QVX.EXE: an MZ header of two paragraphs, then the load image, whose offsets are those from
 * the load segment (PSP + 10h). No relocations: the code finds its segment in CS.
 *
 *   0      code, the entry stub first
 *          the main stack, then the interrupt stack      (all below 64 KiB)
 *          constant data, initialised variables           (the end of the file)
 *          variables without an initial value             (cleared by the stub)
 *   qvx_image_end, a paragraph boundary: the player's DMA area follows (ImageEndSegment)
 */
OUTPUT_FORMAT(binary)
ENTRY(_start)

QVX_MAIN_STACK_BYTES = 0x2000;
QVX_IRQ_STACK_BYTES = 0x800;
/* The player's DMA area behind the image, and the memory that the machine check asks for. */
QVX_DMA_AREA_PARAGRAPHS = 0x400;
QVX_REQUIRED_PARAGRAPHS = 0x8E80;

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(qvx_file_bytes % 512)                /* bytes in the last page */
    SHORT((qvx_file_bytes + 511) / 512)        /* pages */
    SHORT(0)                                   /* relocations */
    SHORT(2)                                   /* header paragraphs */
    SHORT(qvx_min_alloc_paragraphs)            /* beyond the file: variables */
    SHORT(0xFFFF)                              /* as much memory as DOS has */
    SHORT(0)                                   /* SS, from the load segment */
    SHORT(qvx_stack_top)                       /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS, from the load segment */
    SHORT(0x1C)                                /* relocation table */
    SHORT(0)                                   /* overlay */
    . = 32;
  }

  .text 0 : AT(32)
  {
    *(.text.qvx_start)
    *(.text .text.*)
  }

  .stacks ALIGN(16) :
  {
    . += QVX_MAIN_STACK_BYTES;
    qvx_stack_top = .;
    . += QVX_IRQ_STACK_BYTES;
    qvx_irq_stack_top = .;
  }

  .rodata ALIGN(16) :
  {
    *(.rodata .rodata.* .data.rel.ro .data.rel.ro.*)
  }

  .data ALIGN(16) :
  {
    *(.data .data.*)
    *(qvx_image_data)
  }
  qvx_file_end = .;

  .bss ALIGN(16) (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    __bss_end = .;
  }
  qvx_image_end = ALIGN(16);

  /* Constructors would need a runtime that runs them; the program has none. */
  .constructors (NOLOAD) : { *(.init_array .init_array.* .ctors .ctors.* .preinit_array) }

  /DISCARD/ : { *(.eh_frame .eh_frame_hdr .comment .note .note.*) }
}

qvx_file_bytes = 32 + qvx_file_end;
qvx_min_alloc_paragraphs = (qvx_image_end - qvx_file_end + 15) / 16;
qvx_image_paragraphs = qvx_image_end / 16;

/* The processor check's message, as the 8086 code of the stub reaches it: paragraph and
 * offset from the load segment. */
qvx_need386_paragraph = _ZN5intro15kMessageNeed386E / 16;
qvx_need386_offset = _ZN5intro15kMessageNeed386E % 16;

ASSERT(qvx_irq_stack_top <= 0xFFF0, "code and stacks must lie in the first 64 KiB: real-mode CS and SS reach no further")
ASSERT(SIZEOF(.constructors) == 0, "the program must not need constructors at start-up")
ASSERT(__bss_start >= qvx_file_end, "variables without an initial value must follow the file")
ASSERT(qvx_image_end >= __bss_end, "the player's DMA area must lie clear of the image")
ASSERT(0x10 + qvx_image_paragraphs + QVX_DMA_AREA_PARAGRAPHS <= QVX_REQUIRED_PARAGRAPHS, "the resident program must fit the memory that the machine check asks for")
