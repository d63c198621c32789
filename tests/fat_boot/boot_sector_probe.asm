; A stand-in for a partition boot sector, used by the master boot record
; tests. It prints what the master boot record handed over:
; "BOOT SECTOR SI=xxxx DL=xx ENTRY=xx..." with SI, DL and the first 12 bytes
; of the partition entry at DS:SI, all in hexadecimal.

bits 16
org 0x7C00

start:
    mov [cs:saved_si], si           ; the entry pointer DS:SI
    mov [cs:saved_ds], ds
    xor ax, ax
    mov ds, ax
    mov es, ax
    mov ss, ax
    mov sp, 0x7C00
    mov [drive], dl
    mov si, msg_head
    call print
    mov al, [saved_si + 1]
    call print_hex_byte
    mov al, [saved_si]
    call print_hex_byte
    mov si, msg_dl
    call print
    mov al, [drive]
    call print_hex_byte
    mov si, msg_entry
    call print
    lds si, [saved_si]
    mov cx, 12
.entry:
    lodsb
    call print_hex_byte
    loop .entry
    xor ax, ax
    mov ds, ax
    mov si, msg_end
    call print
.halt:
    hlt
    jmp short .halt

%include "probe_print.inc"

saved_si  dw 0
saved_ds  dw 0
drive     db 0
msg_head  db "BOOT SECTOR SI=", 0
msg_dl    db " DL=", 0
msg_entry db " ENTRY=", 0
msg_end   db 13, 10, 0

    times 510 - ($ - $$) db 0
    dw 0xAA55
