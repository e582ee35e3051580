/* The A, B and C call tables: the kernel's entry for every function number
   it has, copied into low RAM at reset (programs read and patch them there
   through GetB0Table and GetC0Table). A number without an entry reaches
   the table's "unsupported" stub, which says so once per number on the TTY
   and returns 0. */
#include "kernel.h"

/* Builds the three call tables in low RAM and reports calls to numbers they lack. The constant
   arrays list the kernel's functions by number; tables_init copies them to their RAM addresses,
   putting a per-table stub wherever an array has no entry. Programs call through the RAM copies,
   so a patch there takes effect at once and lasts until tables_init runs again.
   bios_report_unsupported keeps a bit per number so that a program calling a missing function in a
   loop prints one line. */
typedef void (*entry)(void);
/* Functions of many signatures share one array through this cast. Here the pointers are only
   stored and turned into addresses, not called through the entry type, so arguments and results
   pass between the program and the real function. */
#define E(f) ((entry)(f))

/* For numbers that are accepted but do nothing. Unlike a gap in the table, such a call prints
   nothing. */
u32 bios_return_zero(void) { return 0; }

/* SystemError and the functions that stand for it: the console hangs in
   them; here the run ends with a line saying so. */
static void system_error(u32 type, u32 code) __attribute__((noreturn));
static void system_error(u32 type, u32 code) {
  /* This function sits in the tables itself, so type and code are whatever the program passed as
     its first two arguments. For 'A' and 40h the line reads "BIOS: SystemError(A, 40h)", the tag
     coming from kprintf. */
  kprintf("SystemError(%c, %Xh)\n", (int)(type & 0xFF), code);
  bios_halt(1);
}

/* Numbers left out, such as 0Bh and 32h, are NULL by the rules of C initializers, and fill() puts
   the stub there. Several numbers may share a function: 0Eh and 0Fh are both bios_abs, and 1Ch and
   1Eh both bios_strchr. */
static const entry k_table_a[BIOS_TABLE_A_COUNT] = {
    [0x00] = E(bios_open), [0x01] = E(bios_lseek), [0x02] = E(bios_read), [0x03] = E(bios_write),
    [0x04] = E(bios_close), [0x05] = E(bios_ioctl), [0x06] = E(bios_exit), [0x07] = E(bios_isatty),
    [0x08] = E(bios_getc), [0x09] = E(bios_putc), [0x0A] = E(bios_todigit), [0x0C] = E(bios_strtoul),
    [0x0D] = E(bios_strtol), [0x0E] = E(bios_abs), [0x0F] = E(bios_abs), [0x10] = E(bios_atoi),
    [0x11] = E(bios_atoi), [0x12] = E(bios_atob), [0x13] = E(bios_setjmp), [0x14] = E(bios_longjmp),
    [0x15] = E(bios_strcat), [0x16] = E(bios_strncat), [0x17] = E(bios_strcmp), [0x18] = E(bios_strncmp),
    [0x19] = E(bios_strcpy), [0x1A] = E(bios_strncpy), [0x1B] = E(bios_strlen), [0x1C] = E(bios_strchr),
    [0x1D] = E(bios_strrchr), [0x1E] = E(bios_strchr), [0x1F] = E(bios_strrchr), [0x20] = E(bios_strpbrk),
    [0x21] = E(bios_strspn), [0x22] = E(bios_strcspn), [0x23] = E(bios_strtok), [0x24] = E(bios_strstr),
    [0x25] = E(bios_toupper), [0x26] = E(bios_tolower), [0x27] = E(bios_bcopy), [0x28] = E(bios_bzero),
    [0x29] = E(bios_bcmp), [0x2A] = E(bios_memcpy), [0x2B] = E(bios_memset), [0x2C] = E(bios_memmove),
    [0x2D] = E(bios_memcmp), [0x2E] = E(bios_memchr), [0x2F] = E(bios_rand), [0x30] = E(bios_srand),
    [0x31] = E(bios_qsort), [0x33] = E(bios_malloc), [0x34] = E(bios_free), [0x35] = E(bios_lsearch),
    [0x36] = E(bios_bsearch), [0x37] = E(bios_calloc), [0x38] = E(bios_realloc), [0x39] = E(bios_init_heap),
    [0x3A] = E(bios_exit), [0x3B] = E(bios_getchar), [0x3C] = E(bios_putchar), [0x3D] = E(bios_gets),
    [0x3E] = E(bios_puts), [0x3F] = E(bios_printf), [0x40] = E(system_error_unresolved),
    [0x41] = E(bios_load_test), [0x42] = E(bios_load), [0x43] = E(bios_exec), [0x44] = E(bios_flush_cache),
    [0x45] = E(init_call_vectors), [0x46] = E(gpu_dw), [0x47] = E(gpu_send_dma), [0x48] = E(gpu_send_gp1),
    [0x49] = E(gpu_cw), [0x4A] = E(gpu_cwp), [0x4B] = E(gpu_send_linked_list), [0x4C] = E(gpu_abort_dma),
    [0x4D] = E(gpu_get_status), [0x4E] = E(gpu_sync), [0x4F] = E(system_error), [0x50] = E(system_error),
    [0x51] = E(bios_load_exec), [0x52] = E(bios_get_sys_sp), [0x53] = E(system_error),
    [0x54] = E(bios_96_init), [0x55] = E(bu_init), [0x56] = E(bios_96_remove), [0x57] = E(bios_return_zero),
    [0x58] = E(bios_return_zero), [0x59] = E(bios_return_zero), [0x5A] = E(bios_return_zero),
    [0x5B] = E(dev_tty_init), [0x5C] = E(dev_tty_open), [0x5D] = E(dev_tty_in_out), [0x5E] = E(dev_tty_ioctl),
    [0x70] = E(bu_init), [0x71] = E(bios_96_init), [0x72] = E(bios_96_remove), [0x73] = E(bios_return_zero),
    [0x74] = E(bios_return_zero), [0x75] = E(bios_return_zero), [0x76] = E(bios_return_zero),
    [0x77] = E(bios_return_zero), [0x78] = E(bios_cd_async_seek_l), [0x79] = E(bios_return_zero),
    [0x7A] = E(bios_return_zero), [0x7B] = E(bios_return_zero), [0x7C] = E(bios_cd_async_get_status),
    [0x7D] = E(bios_return_zero), [0x7E] = E(bios_cd_async_read_sector), [0x7F] = E(bios_return_zero),
    [0x80] = E(bios_return_zero), [0x81] = E(bios_cd_async_set_mode), [0x82] = E(bios_return_zero),
    [0x83] = E(bios_return_zero), [0x84] = E(bios_return_zero), [0x85] = E(bios_return_zero),
    [0x86] = E(bios_return_zero), [0x87] = E(bios_return_zero), [0x88] = E(bios_return_zero),
    [0x89] = E(bios_return_zero), [0x8A] = E(bios_return_zero), [0x8B] = E(bios_return_zero),
    [0x8C] = E(bios_return_zero), [0x8D] = E(bios_return_zero), [0x8E] = E(bios_return_zero),
    [0x8F] = E(bios_return_zero), [0x9A] = E(system_error), [0x9B] = E(system_error),
    [0x9C] = E(bios_set_conf), [0x9D] = E(bios_get_conf), [0x9F] = E(bios_set_mem), [0xA0] = E(bios_warm_boot),
    [0xA1] = E(system_error), [0xA2] = E(bios_enqueue_cd_intr), [0xA3] = E(bios_dequeue_cd_intr),
    [0xA4] = E(bios_cd_get_lbn), [0xA5] = E(bios_cd_read_sector),
    [0xA6] = E(bios_cd_get_status), [0xAB] = E(card_info), [0xAC] = E(card_load), [0xAD] = E(card_auto),
    [0xAF] = E(card_write_test), [0xB0] = E(bios_return_zero), [0xB1] = E(bios_return_zero),
    [0xB3] = E(bios_return_zero), [0xB4] = E(bios_get_system_info),
};

/* The file calls at 32h-3Fh are the same functions as A(00h)-A(09h) and A(3Bh)-A(3Eh).
   adjust_a0_table depends on that order, so an entry moved here must be moved there too. */
static const entry k_table_b[BIOS_TABLE_B_COUNT] = {
    [0x00] = E(alloc_kernel_memory), [0x01] = E(free_kernel_memory), [0x02] = E(init_timer),
    [0x03] = E(get_timer), [0x04] = E(enable_timer_irq), [0x05] = E(disable_timer_irq),
    [0x06] = E(restart_timer), [0x07] = E(deliver_event), [0x08] = E(open_event), [0x09] = E(close_event),
    [0x0A] = E(wait_event), [0x0B] = E(test_event), [0x0C] = E(enable_event), [0x0D] = E(disable_event),
    [0x0E] = E(open_thread), [0x0F] = E(close_thread), [0x10] = E(change_thread), [0x12] = E(init_pad),
    [0x13] = E(start_pad), [0x14] = E(stop_pad), [0x15] = E(pad_init2), [0x16] = E(pad_dr),
    [0x17] = E(bios_return_from_exception), [0x18] = E(reset_entry_int), [0x19] = E(hook_entry_int),
    [0x1A] = E(system_error), [0x1B] = E(system_error), [0x1C] = E(system_error), [0x1D] = E(system_error),
    [0x1E] = E(system_error), [0x1F] = E(system_error), [0x20] = E(undeliver_event), [0x21] = E(system_error),
    [0x22] = E(system_error), [0x23] = E(system_error), [0x2A] = E(system_error), [0x2B] = E(system_error),
    [0x32] = E(bios_open), [0x33] = E(bios_lseek), [0x34] = E(bios_read), [0x35] = E(bios_write),
    [0x36] = E(bios_close), [0x37] = E(bios_ioctl), [0x38] = E(bios_exit), [0x39] = E(bios_isatty),
    [0x3A] = E(bios_getc), [0x3B] = E(bios_putc), [0x3C] = E(bios_getchar), [0x3D] = E(bios_putchar),
    [0x3E] = E(bios_gets), [0x3F] = E(bios_puts), [0x40] = E(bios_cd), [0x41] = E(bios_format),
    [0x42] = E(bios_firstfile), [0x43] = E(bios_nextfile), [0x44] = E(bios_rename), [0x45] = E(bios_erase),
    [0x46] = E(bios_undelete), [0x47] = E(bios_add_device), [0x48] = E(bios_del_device),
    [0x49] = E(bios_print_devices), [0x4A] = E(init_card), [0x4B] = E(start_card), [0x4C] = E(stop_card),
    [0x4D] = E(card_info_subfunc), [0x4E] = E(card_write), [0x4F] = E(card_read), [0x50] = E(new_card),
    [0x52] = E(system_error), [0x54] = E(bios_get_errno), [0x55] = E(bios_get_error),
    [0x56] = E(get_c0_table), [0x57] = E(get_b0_table), [0x58] = E(card_chan), [0x59] = E(bios_testdevice),
    [0x5A] = E(system_error), [0x5B] = E(change_clear_pad), [0x5C] = E(card_status), [0x5D] = E(card_wait),
};

/* Takes the arguments of the C(08h) call but uses neither; kmem_init receives no address or size
   from the caller. */
void sys_init_memory(u32 addr, u32 size) { kmem_init(); }
/* Empty, yet listed as C(09h), so the call passes silently where a missing entry would be reported
   as unsupported. */
void sys_init_kernel_variables(void) {}
/* The tty argument has no effect on what files_init sets up. */
void install_devices(u32 tty) { files_init(); }
void kernel_redirect(u32 tty) {}
/* Copies from the B table in RAM, not from k_table_b, so a file function that a program has
   patched in B takes effect for the matching A numbers too. On unpatched tables it changes
   nothing, since both already hold the same functions. */
void adjust_a0_table(void) {
  u32* a = (u32*)BIOS_TABLE_A;
  const u32* b = (const u32*)BIOS_TABLE_B;
  u32 i;
  /* B(32h)-B(3Bh), open to putc, go to A(00h)-A(09h). */
  for (i = 0; i < 10; ++i) a[i] = b[0x32 + i];
  /* B(3Ch)-B(3Fh), getchar to puts, go to A(3Bh)-A(3Eh): one number lower in A, hence the
     different offsets. */
  for (i = 0; i < 4; ++i) a[0x3B + i] = b[0x3C + i];
}

/* The kernel's own set-up and interrupt calls. The gap at 15h-19h gets the stub, while 0Eh-11h and
   14h quietly return 0. */
static const entry k_table_c[BIOS_TABLE_C_COUNT] = {
    [0x00] = E(enqueue_timer_and_vblank_irqs), [0x01] = E(enqueue_syscall_handler),
    [0x02] = E(sys_enq_int_rp), [0x03] = E(sys_deq_int_rp), [0x04] = E(get_free_evcb_slot),
    [0x05] = E(get_free_tcb_slot), [0x06] = E(bios_exception_entry), [0x07] = E(install_exception_handlers),
    [0x08] = E(sys_init_memory), [0x09] = E(sys_init_kernel_variables), [0x0A] = E(change_clear_rcnt),
    [0x0B] = E(system_error), [0x0C] = E(init_def_int), [0x0D] = E(set_irq_auto_ack),
    [0x0E] = E(bios_return_zero), [0x0F] = E(bios_return_zero), [0x10] = E(bios_return_zero),
    [0x11] = E(bios_return_zero), [0x12] = E(install_devices), [0x13] = E(flush_std_in_out),
    [0x14] = E(bios_return_zero), [0x1A] = E(set_card_find_mode), [0x1B] = E(kernel_redirect),
    [0x1C] = E(adjust_a0_table), [0x1D] = E(get_card_find_mode),
};

/* Writes all count slots, so nothing left in that RAM from before survives. ram must have room for
   count words. */
static void fill(u32 ram, const entry* rom, u32 count, void (*unsupported)(void)) {
  u32* t = (u32*)ram;
  u32 i;
  /* Stored as 32-bit addresses, the form in which programs read and replace them. */
  for (i = 0; i < count; ++i) t[i] = rom[i] != NULL ? (u32)rom[i] : (u32)unsupported;
}

/* Has to run before the first call through a table. Each table gets its own stub because the
   number alone does not tell which table was called. */
void tables_init(void) {
  fill(BIOS_TABLE_A, k_table_a, BIOS_TABLE_A_COUNT, bios_unsupported_a);
  fill(BIOS_TABLE_B, k_table_b, BIOS_TABLE_B_COUNT, bios_unsupported_b);
  fill(BIOS_TABLE_C, k_table_c, BIOS_TABLE_C_COUNT, bios_unsupported_c);
}

/* These return the live table, not a copy: a write through the pointer changes what the next call
   reaches. B(57h) and B(56h) offer the B and C ones to programs; the A one has no number in these
   tables. */
u32* get_a0_table(void) { return (u32*)BIOS_TABLE_A; }
u32* get_b0_table(void) { return (u32*)BIOS_TABLE_B; }
u32* get_c0_table(void) { return (u32*)BIOS_TABLE_C; }

/* One bit per (table, number) already reported. */
static u32 s_reported[(BIOS_TABLE_A_COUNT + BIOS_TABLE_B_COUNT + BIOS_TABLE_C_COUNT) / 32 + 1];
/* One bit per table, for numbers too high to have a bit of their own in s_reported. */
static u32 s_reported_past_end;

/* table is A0h or B0h, and any other value counts as C. Both the first report and the silent
   repeats return 0. */
u32 bios_report_unsupported(u32 table, u32 number) {
  u32 base, count, bit;
  const char* name = table == 0xA0 ? "A" : table == 0xB0 ? "B" : "C";
  if (table == 0xA0) {
    base = 0;
    count = BIOS_TABLE_A_COUNT;
  } else if (table == 0xB0) {
    /* The three tables share one bit array end to end, A then B then C, so base is the sum of the
       counts before this one. */
    base = BIOS_TABLE_A_COUNT;
    count = BIOS_TABLE_B_COUNT;
  } else {
    base = BIOS_TABLE_A_COUNT + BIOS_TABLE_B_COUNT;
    count = BIOS_TABLE_C_COUNT;
  }
  /* number is unsigned, so this one test keeps the index below within s_reported. */
  if (number >= count) {
    /* Numbers past the table: reported once for all of them. */
    if (s_reported_past_end & (1u << (table >> 4 & 3))) return 0;
    /* table >> 4 & 3 picks the bit: A0h gives 2, B0h gives 3 and C0h gives 0. The line printed
       shows the first such number; later ones in that table stay silent, even if they differ. */
    s_reported_past_end |= 1u << (table >> 4 & 3);
  } else {
    /* A(32h) is bit 50: word 1, bit 18. The extra word in the array's size covers a total that is
       not a multiple of 32. */
    bit = base + number;
    if (s_reported[bit / 32] & (1u << (bit % 32))) return 0;
    s_reported[bit / 32] |= 1u << (bit % 32);
  }
  /* Reached once the bit is set, so a repeat stops above. For A(0Bh) it prints "BIOS: unsupported
     A(0Bh)". */
  kprintf("unsupported %s(%02Xh)\n", name, number);
  return 0;
}
