; Master boot record template.
;
; The BIOS loads it at 0x7C00 with DL = boot drive. It moves itself to 0x0600,
; looks for the active entry of the partition table, loads that partition's
; first sector at 0x7C00 and jumps to it with DL = boot drive and DS:SI at the
; partition entry (in the moved copy of the table, 0x07BE + 16 * index).
;
; Partition table rules: an entry is active with 0x80 and inactive with 0x00;
; any other flag, or a second active entry, gives "Invalid partition table".
; A table without an active entry gives "Missing operating system" (there is
; nothing to start, as with a boot sector that is not one). A read error gives
; "Error loading operating system"; a loaded sector without 0x55 0xAA at 510
; gives "Missing operating system". After a message the code halts for good.
;
; Reads use INT 13h extensions (AH=42h) with the partition's LBA start, or CHS
; reads (AH=02h) with the geometry the BIOS reports when the extensions are
; missing. The partition table (446..509) is left empty in the template; the
; volume builder fills its first entry. Bytes 440..445 (disk signature) stay 0.

%include "common.inc"

RELOC           equ 0x0600          ; where the code runs after moving
TABLE           equ RELOC + 446     ; the moved partition table

bits 16
org RELOC

start:
    BOOT_SETUP                      ; saves DL, sets BP = 0x7C00
    ; Move out of the way of the boot sector (still position-independent
    ; up to the far jump).
    mov si, bp
    mov di, RELOC
    mov cx, 256
    rep movsw
    jmp 0:relocated

relocated:
    ; Find the one active entry.
    mov si, TABLE
    xor di, di                      ; the active entry, none yet
    mov cl, 4                       ; CX = 0 after the copy
.scan:
    mov al, [si]
    test al, al
    jz .next
    cmp al, 0x80
    jne invalid_table
    test di, di
    jnz invalid_table               ; a second active entry
    mov di, si
.next:
    add si, 16
    loop .scan
    test di, di
    jz missing_os

    push di
    CHOOSE_DISK_ACCESS
    pop si                          ; the active entry
    mov eax, [si + 8]               ; its first sector (LBA)
    mov bx, bp                      ; to 0000:7C00
    call read_sector
    cmp word [bp + 510], 0xAA55
    jne missing_os
    mov dl, [bp + V_DRIVE]
    jmp 0:BOOT_BASE                 ; DS:SI = the entry, DL = drive

invalid_table:
    mov si, msg_invalid_table
    jmp short show
disk_error:
    mov si, msg_load_error
    jmp short show
missing_os:
    mov si, msg_missing_os
show:
    call print
.halt:
    hlt
    jmp short .halt

    READ_SECTOR_ROUTINE 1, 0
    PRINT_ROUTINE

msg_invalid_table db "Invalid partition table", 13, 10, 0
msg_load_error    db "Error loading operating system", 13, 10, 0
msg_missing_os    db "Missing operating system", 13, 10, 0

    END_OF_CODE 440                 ; the disk signature follows
    times 446 - ($ - $$) db 0
    times 64 db 0                   ; partition table, filled by the builder
    dw 0xAA55
