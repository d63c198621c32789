; Boot sector template of FAT32 volumes (sector 0 of the boot record and its
; backup at sector 6).
;
; The volume builder patches the OEM name and the BPB fields (bytes 3..89,
; except the volume serial number at 67, which stays the template's value);
; the label "USBHDD-BOOT" and the type "FAT32" below are placeholders it
; overwrites.
;
; What the code does:
; 1. Takes the boot drive from DL (not from BS_DrvNum) and BPB_HiddSec as the
;    first sector of the volume; reads with INT 13h extensions, or by CHS with
;    the BIOS's geometry when they are missing.
; 2. Loads sector 2 of the volume (the boot continuation) at 0x7E00 and runs
;    it when it starts with the continuation's mark. A volume built as not
;    bootable holds a zero sector there: the code then shows "Invalid system
;    disk" like a volume without system files.
; 3. The continuation (fat32_continuation.asm) uses this sector's routines,
;    which therefore sit at fixed addresses (F32_... in common.inc).
; Messages: "Invalid system disk" or "Disk I/O error", then "Replace the disk,
; and then press any key"; a key press starts the bootstrap again (INT 19h).

%include "common.inc"

bits 16
org BOOT_BASE

    jmp short start                 ; 0xEB 0x58 0x90
    nop
bs_oem_name     db "MSWIN4.1"       ; 3
bpb_byts_per_sec dw 512             ; 11
bpb_sec_per_clus db 8               ; 13
bpb_rsvd_sec_cnt dw 32              ; 14
bpb_num_fats    db 2                ; 16
bpb_root_ent_cnt dw 0               ; 17
bpb_tot_sec16   dw 0                ; 19
bpb_media       db 0xF8             ; 21
bpb_fat_sz16    dw 0                ; 22
bpb_sec_per_trk dw 63               ; 24
bpb_num_heads   dw 128              ; 26
bpb_hidd_sec    dd 63               ; 28
bpb_tot_sec32   dd 4194304          ; 32
bpb_fat_sz32    dd 4096             ; 36
bpb_ext_flags   dw 0                ; 40
bpb_fs_ver      dw 0                ; 42
bpb_root_clus   dd 2                ; 44
bpb_fs_info     dw 1                ; 48
bpb_bk_boot_sec dw 6                ; 50
bpb_reserved    times 12 db 0       ; 52
bs_drv_num      db 0x80             ; 64
bs_reserved1    db 0                ; 65
bs_boot_sig     db 0x29             ; 66
bs_vol_id       dd 0x2B5F0C93       ; 67: the fixed volume serial number
bs_vol_lab      db "USBHDD-BOOT"    ; 71
bs_fil_sys_type db "FAT32   "       ; 82

start:                              ; 90
    jmp short main

    ; Shared with the continuation, which calls them at fixed addresses;
    ; placed first so that nothing before them changes their place.
    READ_SECTOR_ROUTINE 1, 1
    FAT_ERROR_PATHS
    PRINT_ROUTINE

    ASSERT_OFFSET read_sector, F32_READ_SECTOR - BOOT_BASE
    ASSERT_OFFSET no_system, F32_NO_SYSTEM - BOOT_BASE
    ASSERT_OFFSET disk_error, F32_DISK_ERROR - BOOT_BASE

main:
    BOOT_SETUP
    CHOOSE_DISK_ACCESS
    ; Sector 2 of the volume holds the rest of the boot code.
    xor eax, eax
    mov al, 2
    mov bx, FAT32_CONT
    call read_sector
    cmp dword [bx], FAT32_CONT_MARK
    jne no_system
    jmp FAT32_CONT_CODE

    FAT_ERROR_MESSAGES

    END_OF_CODE 510
    dw 0xAA55
