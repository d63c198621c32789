; Third sector of the FAT32 boot record (boot code to come).
bits 16
    times 510-($-$$) db 0
    dw 0xAA55
