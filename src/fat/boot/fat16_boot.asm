; Boot sector template of FAT12 and FAT16 volumes.
;
; The volume builder patches the OEM name and the BPB fields (bytes 3..61,
; except the volume serial number at 39, which stays the template's value);
; the label "USBHDD-BOOT" and the type "FAT16" below are placeholders it
; overwrites. The code reads everything it needs from the BPB in memory.
;
; What the code does:
; 1. Takes the boot drive from DL (not from BS_DrvNum) and BPB_HiddSec as the
;    first sector of the volume.
; 2. Searches the root directory for "IO      SYS", then for "MSDOS   SYS"
;    (the first name found wins, whatever the directory order).
; 3. Loads the first 4 sectors of that file at 0070:0000, following its
;    cluster chain through the FAT (FAT12 or FAT16, told apart by the cluster
;    count), and jumps there with DL = boot drive.
; 4. Without a system file: "Invalid system disk"; on a read error: "Disk I/O
;    error"; both followed by "Replace the disk, and then press any key", a
;    wait for a key and INT 19h (bootstrap again).

%include "common.inc"

bits 16
org BOOT_BASE

    jmp short start                 ; 0xEB 0x3C 0x90
    nop
bs_oem_name     db "MSWIN4.1"       ; 3
bpb_byts_per_sec dw 512             ; 11
bpb_sec_per_clus db 4               ; 13
bpb_rsvd_sec_cnt dw 1               ; 14
bpb_num_fats    db 2                ; 16
bpb_root_ent_cnt dw 1024            ; 17
bpb_tot_sec16   dw 0                ; 19
bpb_media       db 0xF8             ; 21
bpb_fat_sz16    dw 64               ; 22
bpb_sec_per_trk dw 63               ; 24
bpb_num_heads   dw 255              ; 26
bpb_hidd_sec    dd 63               ; 28
bpb_tot_sec32   dd 65536            ; 32
bs_drv_num      db 0x80             ; 36
bs_reserved1    db 0                ; 37
bs_boot_sig     db 0x29             ; 38
bs_vol_id       dd 0x1D0C2E41       ; 39: the fixed volume serial number
bs_vol_lab      db "USBHDD-BOOT"    ; 43
bs_fil_sys_type db "FAT16   "       ; 54

start:                              ; 62
    BOOT_SETUP

    ; Sectors are counted from the start of the volume (BPB_HiddSec).
    ; The root directory follows the reserved sectors and the FATs (their
    ; size fits 16 bits on every FAT12/16 volume).
    movzx eax, byte [bp + BPB_NUMFATS]
    mul word [bp + BPB_FATSZ16]
    add ax, [bp + BPB_RSVDSECCNT]
    mov [bp + V_ROOT], eax
    ; The data area (cluster 2) follows the root directory's 32-byte entries.
    movzx ecx, word [bp + BPB_ROOTENTCNT]
    add cx, 15
    shr cx, 4
    add eax, ecx
    mov [bp + V_DATA], eax
    ; FAT12 when the data area holds fewer than 4,085 clusters. Only one of
    ; the two total sector fields is set.
    movzx ecx, word [bp + BPB_TOTSEC16]
    add ecx, [bp + BPB_TOTSEC32]
    sub ecx, eax                    ; sectors of the data area
    movzx eax, byte [bp + BPB_SECPERCLUS]
    imul eax, eax, 4085
    cmp ecx, eax
    setb [bp + V_FAT12]

    ; Look for the system files in order of preference; find_file goes on
    ; to load_file when it finds the name.
    mov si, sys_names
    call find_file
    call find_file
    ; Neither is there: fall into no_system.

    FAT_ERROR_PATHS
    READ_SECTOR_ROUTINE 0, 1

; Loads the first sectors of the file whose directory entry is at DI and
; starts it.
load_file:
    mov ax, [di + 26]               ; first cluster
    mov bx, LOAD_ADDR
.cluster:
    cmp ax, 2                       ; no cluster, or a broken chain
    jb no_system
    push ax
    ; First sector of the cluster: data + (cluster - 2) * sectors per cluster.
    dec ax
    dec ax
    movzx cx, byte [bp + BPB_SECPERCLUS]
    mul cx
    push dx
    push ax
    pop eax
    add eax, [bp + V_DATA]
.sector:
    call read_sector
    add bh, 2                       ; next 512 bytes
    cmp bh, (LOAD_ADDR + LOAD_SECTORS * 512) >> 8
    jae .run
    inc eax
    loop .sector
    pop ax
    call next_cluster
    jnc .cluster
.run:
    mov dl, [bp + V_DRIVE]
    jmp LOAD_SEG:0

; find_file: searches the root directory for the 11-byte name at SI and
; continues at load_file with DI at its entry when found. Returns when the
; name is absent, with SI advanced to the next name.
find_file:
    mov eax, [bp + V_ROOT]
.sector:
    mov bx, FAT16_BUF
    call read_sector
    mov di, bx
.entry:
    cmp byte [di], 0                ; end of the directory
    je .absent
    pusha
    mov cx, 11
    repe cmpsb
    popa
    je load_file
    add di, 32                      ; the buffer ends at 0x8000: the
    jns .entry                      ; sign flag tells the end
    inc eax
    cmp eax, [bp + V_DATA]
    jb .sector
.absent:
    add si, 11
    ret

; next_cluster: AX = cluster -> AX = the next cluster of its chain, CF = 1 when
; the chain ends there (end mark or bad cluster). Keeps BX.
next_cluster:
    push bx
    mov cx, ax
    movzx eax, ax
    cmp byte [bp + V_FAT12], 0
    je .fat16_offset
    shr ax, 1
    add ax, cx                      ; FAT12: 1.5 bytes per entry
    jmp short .offset
.fat16_offset:
    shl eax, 1                      ; FAT16: 2 bytes per entry
.offset:
    mov di, ax
    and di, 511                     ; offset within the FAT sector
    shr eax, 9
    add ax, [bp + BPB_RSVDSECCNT]   ; the first FAT
    mov bx, FAT16_BUF
    call read_sector
    inc eax                         ; and the next one: a FAT12 entry may
    mov bh, (FAT16_BUF + 512) >> 8  ; straddle the two
    call read_sector
    mov ax, [FAT16_BUF + di]
    cmp byte [bp + V_FAT12], 0
    je .fat16_end
    ; FAT12: the entry is the low 12 bits (even cluster) or the high 12 bits
    ; (odd cluster).
    shr cx, 1
    jnc .even
    shr ax, 4
.even:
    and ah, 0x0F
    cmp ax, 0x0FF7                  ; CF = 0 from 0xFF7 on: the chain ends
    jmp short .end
.fat16_end:
    cmp ax, 0xFFF7
.end:
    cmc
    pop bx
    ret

sys_names:
    db "IO      SYS"
    db "MSDOS   SYS"

    PRINT_ROUTINE
    FAT_ERROR_MESSAGES

    END_OF_CODE 510
    dw 0xAA55
