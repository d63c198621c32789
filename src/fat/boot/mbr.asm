; Master boot record template (boot code to come).
bits 16
org 0x7C00
    cli
    hlt
    times 446-($-$$) db 0
    times 64 db 0
    dw 0xAA55
