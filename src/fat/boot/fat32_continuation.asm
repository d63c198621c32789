; Third sector of the FAT32 boot record (volume sector 2, and 8 in the backup):
; the boot code continued from sector 0, which loads it at 0x7E00 and jumps
; past its mark with BP = 0x7C00, the segments at 0 and the disk access chosen.
; It calls sector 0's routines (still at 0x7C00) at the fixed F32_ addresses.
;
; What the code does:
; 1. Walks the root directory's cluster chain from BPB_RootClus through the
;    FAT (the first FAT, or the one BPB_ExtFlags names when mirroring is off)
;    looking for "IO      SYS", then "MSDOS   SYS", then "WINBOOT SYS" (the
;    first name found wins, whatever the directory order).
; 2. Loads the first 4 sectors of that file at 0070:0000, following its
;    cluster chain, and jumps there with DL = boot drive.
; 3. Without a system file: "Invalid system disk" and "Replace the disk, and
;    then press any key" (sector 0's messages).
;
; The volume builder writes this template unchanged; its copy in sector 12
; (shifted by one byte) is not bootable and not meant to be.

%include "common.inc"

bits 16
org FAT32_CONT

    dd FAT32_CONT_MARK              ; sector 0 checks this mark

cont_start:
    ASSERT_OFFSET cont_start, FAT32_CONT_CODE - FAT32_CONT
    ; Sectors are counted from the start of the volume (read_sector adds
    ; BPB_HiddSec). The FAT in use: FAT 0, or with mirroring off (ExtFlags
    ; bit 7) the FAT numbered in ExtFlags bits 0..3.
    xor eax, eax
    mov al, [bp + BPB_EXTFLAGS]
    test al, 0x80
    jnz .one_fat
    xor al, al
.one_fat:
    and al, 0x0F
    mul dword [bp + BPB_FATSZ32]
    movzx ecx, word [bp + BPB_RSVDSECCNT]
    add eax, ecx
    mov [bp + V_FAT], eax
    ; The data area (cluster 2) follows all FATs.
    movzx eax, byte [bp + BPB_NUMFATS]
    mul dword [bp + BPB_FATSZ32]
    add eax, ecx
    mov [bp + V_DATA], eax

    ; Look for the system files in order of preference; find_file goes on
    ; to load_file when it finds the name.
    mov si, sys_names
.next_name:
    call find_file
    cmp si, sys_names_end
    jb .next_name
    jmp F32_NO_SYSTEM

; find_file: searches the root directory for the 11-byte name at SI and
; continues at load_file with DI at its entry when found. Returns when the
; name is absent, with SI advanced to the next name. Volume labels,
; directories and long-name entries are skipped.
find_file:
    mov eax, [bp + BPB_ROOTCLUS]
.cluster:
    push eax
    call cluster_sector
    movzx cx, byte [bp + BPB_SECPERCLUS]
.sector:
    mov bx, FAT32_BUF
    call F32_READ_SECTOR
    mov di, bx
.entry:
    cmp byte [di], 0                ; end of the directory
    je .absent
    test byte [di + 11], 0x18       ; volume label or directory
    jnz .skip
    pusha
    mov cx, 11
    repe cmpsb
    popa
    je load_file
.skip:
    add di, 32
    cmp di, FAT32_BUF + 512
    jb .entry
    inc eax
    loop .sector
    pop eax
    call next_cluster
    jnc .cluster
    push eax                        ; end of the chain: balance the pop
.absent:
    pop eax
    add si, 11
    ret

; Loads the first sectors of the file whose directory entry is at DI and
; starts it.
load_file:
    mov ax, [di + 20]               ; first cluster, high word
    shl eax, 16
    mov ax, [di + 26]               ; and low word
    mov bx, LOAD_ADDR
.cluster:
    cmp eax, 2                      ; no cluster, or a broken chain
    jb F32_NO_SYSTEM
    push eax
    call cluster_sector
    movzx cx, byte [bp + BPB_SECPERCLUS]
.sector:
    call F32_READ_SECTOR
    add bh, 2                       ; next 512 bytes
    cmp bh, (LOAD_ADDR + LOAD_SECTORS * 512) >> 8
    jae .run
    inc eax
    loop .sector
    pop eax
    call next_cluster
    jnc .cluster
.run:
    mov dl, [bp + V_DRIVE]
    jmp LOAD_SEG:0

; cluster_sector: EAX = cluster -> EAX = its first sector. Changes EDX.
cluster_sector:
    dec eax
    dec eax
    movzx edx, byte [bp + BPB_SECPERCLUS]
    mul edx
    add eax, [bp + V_DATA]
    ret

; next_cluster: EAX = cluster -> EAX = the next cluster of its chain, CF = 1
; when the chain ends there (end mark or bad cluster). Keeps BX.
next_cluster:
    push bx
    shl eax, 2                      ; 4 bytes per entry
    mov di, ax
    and di, 511                     ; offset within the FAT sector
    shr eax, 9
    add eax, [bp + V_FAT]
    mov bx, FAT32_BUF
    call F32_READ_SECTOR
    mov eax, [bx + di]
    and eax, 0x0FFFFFFF             ; the upper 4 bits are reserved
    cmp eax, 0x0FFFFFF7             ; CF = 0 from 0x0FFFFFF7 on: the chain ends
    cmc
    pop bx
    ret

sys_names:
    db "IO      SYS"
    db "MSDOS   SYS"
    db "WINBOOT SYS"
sys_names_end:

    END_OF_CODE 510
    dw 0xAA55
