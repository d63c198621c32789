; FAT12/16 boot sector template (boot code to come).
bits 16
org 0x7C00
    jmp short start
    nop
    times 26-($-$$) db 0
    dw 255               ; BPB_NumHeads
    times 62-($-$$) db 0
start:
    cli
    hlt
    times 510-($-$$) db 0
    dw 0xAA55
