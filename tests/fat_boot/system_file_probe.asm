; A stand-in for a system file, used by the boot tests: four sectors that the
; boot code is to load at 0070:0000 and start with DL = boot drive.
; It checks that sectors 1 to 3 arrived (each begins with "S" and its number)
; and prints the text at offset 3 * 512 + 4 (the tests put a marker there,
; such as "IO.SYS LOADED"), then " DL=" and DL in hexadecimal; when a sector
; is missing or wrong it prints "PROBE: SECTOR MISSING".

bits 16
org 0

start:
    mov ax, cs
    mov ds, ax
    mov [drive], dl
    mov si, msg_missing
    cmp word [sector1], "S1"
    jne .show
    cmp word [sector2], "S2"
    jne .show
    cmp word [sector3], "S3"
    jne .show
    mov si, marker
    call print
    mov si, msg_dl
    call print
    mov al, [drive]
    call print_hex_byte
    mov si, msg_end
.show:
    call print
.halt:
    hlt
    jmp short .halt

%include "probe_print.inc"

drive       db 0
msg_missing db "PROBE: SECTOR MISSING", 13, 10, 0
msg_dl      db " DL=", 0
msg_end     db 13, 10, 0

    times 512 - ($ - $$) db 0
sector1:
    db "S1"
    times 1024 - ($ - $$) db 0
sector2:
    db "S2"
    times 1536 - ($ - $$) db 0
sector3:
    db "S3"
    dw 0
marker:
    db "IO.SYS LOADED", 0           ; replaced by the tests
    times 2048 - ($ - $$) db 0
