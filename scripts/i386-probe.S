# A tiny i386 Linux program that needs no library: it prints the machine name that uname(2)
# reports and exits with status 0. scripts/windows-test.sh runs it to learn whether the kernel
# runs i386 programs (natively it prints the kernel's machine, x86_64) and, under qemu-i386,
# that the private binfmt_misc route works (qemu reports i686).
	.text
	.globl	_start
_start:
	subl	$400, %esp		# struct utsname: six fields of 65 bytes
	movl	$122, %eax		# newuname(%ebx)
	movl	%esp, %ebx
	int	$0x80
	testl	%eax, %eax
	jnz	failed
	leal	260(%esp), %ecx		# the machine field, the fifth
	xorl	%edx, %edx
length:	cmpb	$0, (%ecx,%edx)
	je	print
	incl	%edx
	cmpl	$64, %edx
	jb	length
print:	movb	$10, (%ecx,%edx)	# a line feed in place of the terminating zero
	incl	%edx
	movl	$4, %eax		# write(1, %ecx, %edx)
	movl	$1, %ebx
	int	$0x80
	cmpl	%edx, %eax
	jne	failed
	movl	$1, %eax		# exit(0)
	xorl	%ebx, %ebx
	int	$0x80
failed:	movl	$1, %eax		# exit(1)
	movl	$1, %ebx
	int	$0x80
